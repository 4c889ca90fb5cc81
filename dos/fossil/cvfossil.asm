; CVFOSSIL.COM - a resident FOSSIL driver (interrupt 14h, revision 5) for
; COM1 of an emulated PC: the 16550 at 3F8h on IRQ 4.
;
;   CVFOSSIL [RATE]     stays resident; RATE (300 ... 115200) sets the line
;                       to that many bit/s, 8N1, before the first door runs
;
; Interrupt 14h calls for COM1 (DX = 0) are served here with ring buffers
; that the UART's interrupt fills and empties; calls for any other port go
; to the handler that was there before. Carrier (status bit 80h) is DCD, or
; DSR on a null-modem line that keeps DCD low and raises DSR while its
; connection is up. The port works from a door's first call, as the BIOS's
; does, whether or not the door calls 04h; a door that polls on and on with
; nothing coming in is halted until the next interrupt between its polls.
;
; Build: nasm -f bin -I dos/include/ -o CVFOSSIL.COM dos/fossil/cvfossil.asm
cpu 386
org 100h

%include "uart.inc"

MAXFN       equ 1Bh             ; highest function served
REVISION    equ 5               ; the FOSSIL revision this driver keeps to
DRIVER_REV  equ 1               ; this driver's own revision
IN_SIZE     equ 4096            ; rings: powers of two
OUT_SIZE    equ 4096
IN_MASK     equ IN_SIZE - 1
OUT_MASK    equ OUT_SIZE - 1
RTS_HIGH    equ IN_SIZE - 512   ; RTS/CTS flow: drop RTS at this much input
RTS_LOW     equ IN_SIZE / 2     ; and raise it again below this
DRAIN_TICKS equ 37              ; about two seconds of timer ticks
IDLE_POLLS  equ 8               ; empty polls in one timer tick before the
                                ; next one waits for an interrupt

; flags
F_ACTIVE    equ 01h             ; function 04h has taken the port
F_OVERRUN   equ 02h             ; input was lost since the last status
F_XOFF      equ 04h             ; the remote end sent ^S (flow bit 0)
F_TXOFF     equ 08h             ; function 10h switched the transmitter off
F_BREAKKEY  equ 10h             ; ^C or ^K arrived while they were watched
F_TXARMED   equ 20h             ; the transmit interrupt is enabled
F_RTSOFF    equ 40h             ; RTS is down because the input ring is full

; kinds of function (bits)
K_OWN       equ 0               ; a port function: DX = 0 ours, 00FFh none
K_TAKES     equ 01h             ; ... that takes the port when no 04h has
K_PORT      equ K_OWN | K_TAKES
K_NOPORT_OK equ 02h             ; a port function that also answers 00FFh
K_LOCAL     equ 04h             ; no port: always ours

start:
    jmp install

; ---------------------------------------------------------------- resident

; The interrupt 14h entry: a short jump over the signature doors look for.
entry14:
    jmp short dispatch
    db 'CVFS'
    dw 1954h                    ; entry + 6
    db MAXFN                    ; entry + 8
dispatch:
    cmp ah, MAXFN
    ja .chain
    push bp
    mov bp, sp                  ; [bp + 6]: the caller's flags
    push bx
    mov bl, ah
    xor bh, bh
    mov bl, [cs:kinds + bx]
    cmp bl, K_LOCAL
    je .ours
    test dx, dx
    jz .port
    cmp dx, 00FFh
    jne .other
    test bl, K_NOPORT_OK
    jnz .ours
    pop bx                      ; a port function without a port
    pop bp
    iret
.port:
    test bl, K_TAKES
    jz .ours
    test byte [cs:flags], F_ACTIVE
    jnz .ours
    call take_port_as_found     ; a door that never said 04h: the port is
    jmp .ours                   ; served from its first call, as the BIOS's
.other:
    pop bx
    pop bp
.chain:
    jmp far [cs:old14]
.ours:
    mov bl, [bp + 7]            ; the caller's IF, for the idle wait
    and bl, 02h
    mov [cs:caller_if], bl
    mov bl, ah
    xor bh, bh
    shl bx, 1
    mov bp, [cs:handlers + bx]
    pop bx
    push ds
    push cs
    pop ds
    call bp                     ; DS = ours; the caller's other registers
    pop ds
    pop bp
    iret

kinds:
    ;  00       01       02       03       04           05       06       07
    db K_PORT,  K_PORT,  K_PORT,  K_PORT,  K_NOPORT_OK, K_OWN,   K_PORT,  K_LOCAL
    ;  08       09       0A       0B       0C           0D       0E       0F
    db K_PORT,  K_PORT,  K_PORT,  K_PORT,  K_PORT,      K_LOCAL, K_LOCAL, K_PORT
    ;  10       11       12       13       14           15       16       17
    db K_PORT,  K_LOCAL, K_LOCAL, K_LOCAL, K_LOCAL,     K_LOCAL, K_LOCAL, K_LOCAL
    ;  18       19       1A       1B
    db K_PORT,  K_PORT,  K_PORT,  K_NOPORT_OK

handlers:
    dw fn00, fn01, fn02, fn03, fn04, fn05, fn06, fn07
    dw fn08, fn09, fn0a, fn0b, fn0c, fn0d, fn0e, fn0f
    dw fn10, fn11, fn12, fn13, fn14, fn15, fn16, fn17
    dw fn18, fn19, fn1a, fn1b

align 4
old14       dd 0
old0c       dd 0
in_head     dw 0                ; next byte the interrupt stores
in_tail     dw 0                ; next byte a door takes
in_count    dw 0
out_head    dw 0                ; next byte a door queues
out_tail    dw 0                ; next byte the interrupt sends
out_count   dw 0
flags       db 0
flow        db 0                ; function 0Fh's mask
watch_keys  db 0                ; function 10h: ^C/^K are watched
ier         db 0                ; what the UART's IER holds
fifo_depth  db 1                ; bytes the transmitter takes at once
lcr         db LCR_8N1          ; the word format function 04h sets
baud_code   db 23h              ; the rate asked for, as function 00h's AL
pic_had     db 0                ; IRQ 4's mask bit before the port was taken
caller_if   db 0                ; 02h: the caller had interrupts on
idle_polls  db 0                ; empty polls in this timer tick
idle_tick   dw 0                ; the tick they were counted in

; Function 1Bh's record.
info:
            dw info_end - info
            db REVISION
            db DRIVER_REV
            dw id_string
info_seg    dw 0
            dw IN_SIZE
info_in     dw 0
            dw OUT_SIZE
info_out    dw 0
            db 80, 25
info_baud   db 0
info_end:

id_string   db 'Corvane FOSSIL for COM1 under DOSBox', 0

; Divisors for function 00h's bits 7-5.
divisors    dw 6, 3, 384, 192, 96, 48, 24, 12

; ---- the status word (AX) of functions 00h, 01h and 03h
status:
    push bx
    push dx
    xor ax, ax
    cmp word [in_count], 0
    je .no_input
    or ah, 01h
.no_input:
    test byte [flags], F_OVERRUN
    jz .no_overrun
    or ah, 02h
    and byte [flags], ~F_OVERRUN
.no_overrun:
    mov bx, [out_count]
    cmp bx, OUT_SIZE
    jae .full
    or ah, 20h
.full:
    test bx, bx
    jnz .queued
    or ah, 40h
.queued:
    or al, 08h
    mov bl, al
    mov dx, UART_MSR
    in al, dx
    test al, MSR_DCD | MSR_DSR
    mov al, bl
    jz .no_carrier
    or al, 80h
.no_carrier:
    pop dx
    pop bx
    ret

; ---- rings (interrupts off)

; AL onto the output ring, which has room.
put_byte:
    push bx
    mov bx, [out_head]
    mov [out_buf + bx], al
    inc bx
    and bx, OUT_MASK
    mov [out_head], bx
    inc word [out_count]
    pop bx
    ret

; AL from the input ring, which holds a byte.
get_byte:
    push bx
    mov bx, [in_tail]
    mov al, [in_buf + bx]
    inc bx
    and bx, IN_MASK
    mov [in_tail], bx
    dec word [in_count]
    pop bx
    ; fall through
; RTS up again once the door has read the ring down.
rts_check:
    test byte [flags], F_RTSOFF
    jz .done
    cmp word [in_count], RTS_LOW
    jae .done
    push ax
    push dx
    mov dx, UART_MCR
    in al, dx
    or al, MCR_RTS
    out dx, al
    and byte [flags], ~F_RTSOFF
    pop dx
    pop ax
.done:
    ret

; ---- the transmitter (interrupts off)

tx_arm:
    test byte [flags], F_TXARMED
    jnz .done
    push ax
    push dx
    or byte [flags], F_TXARMED
    or byte [ier], IER_TX
    mov al, [ier]
    mov dx, UART_IER
    out dx, al
    pop dx
    pop ax
.done:
    ret

tx_disarm:
    test byte [flags], F_TXARMED
    jz .done
    push ax
    push dx
    and byte [flags], ~F_TXARMED
    and byte [ier], ~IER_TX
    mov al, [ier]
    mov dx, UART_IER
    out dx, al
    pop dx
    pop ax
.done:
    ret

; The transmitter is empty: hand it what it takes at once, and keep its
; interrupt on while more waits.
tx_fill:
    push ax
    push bx
    push cx
    push dx
    test byte [flags], F_XOFF | F_TXOFF
    jnz .stop
    test byte [flow], 02h
    jz .go
    mov dx, UART_MSR
    in al, dx
    test al, MSR_CTS
    jz .stop
.go:
    mov cl, [fifo_depth]
    mov bx, [out_tail]
    mov dx, UART_THR
.next:
    cmp word [out_count], 0
    je .sent
    mov al, [out_buf + bx]
    out dx, al
    inc bx
    and bx, OUT_MASK
    dec word [out_count]
    dec cl
    jnz .next
.sent:
    mov [out_tail], bx
    cmp word [out_count], 0
    je .stop
    call tx_arm
    jmp .done
.stop:
    call tx_disarm
.done:
    pop dx
    pop cx
    pop bx
    pop ax
    ret

; Bytes were queued: start the transmitter unless its interrupt will come.
tx_kick:
    test byte [flags], F_ACTIVE
    jz .done
    test byte [flags], F_TXARMED
    jnz .done
    push ax
    push dx
    mov dx, UART_LSR
    in al, dx
    test al, LSR_THRE
    jz .busy
    call tx_fill
    jmp .back
.busy:
    cmp word [out_count], 0
    je .back
    call tx_arm
.back:
    pop dx
    pop ax
.done:
    ret

; Waits (interrupts on meanwhile) until the transmitter has sent its last
; bit, two seconds at most; interrupts off again after.
wait_transmitter:
    push ax
    push bx
    push dx
    push es
    xor ax, ax
    mov es, ax
    mov bx, [es:BIOS_TICKS]
    mov dx, UART_LSR
.look:
    in al, dx
    test al, LSR_TEMT
    jnz .done
    mov ax, [es:BIOS_TICKS]
    sub ax, bx
    cmp ax, DRAIN_TICKS
    jae .done
    sti
    nop
    cli
    jmp .look
.done:
    pop es
    pop dx
    pop bx
    pop ax
    ret

; ---- idle polls

; A poll found nothing waiting. A door that polls on and on with nothing
; coming in is idle: after IDLE_POLLS such polls within one timer tick,
; each further one first waits for the next interrupt (a byte from the
; line, the transmitter wanting more, the timer), so that the emulated
; processor halts instead of spinning. Never when the caller had
; interrupts off or an interrupt is being served: nothing might come to
; end the wait.
idle_poll:
    push ax
    push es
    xor ax, ax
    mov es, ax
    mov ax, [es:BIOS_TICKS]
    cmp ax, [idle_tick]
    je .counted
    mov [idle_tick], ax
    mov byte [idle_polls], 0
.counted:
    cmp byte [idle_polls], IDLE_POLLS
    jae .rest
    inc byte [idle_polls]
    jmp .done
.rest:
    test byte [caller_if], 02h
    jz .done
    mov al, PIC_READ_ISR
    out PIC_CMD, al
    in al, PIC_CMD
    mov ah, al
    mov al, PIC_READ_IRR        ; as the interrupt controller is left
    out PIC_CMD, al
    test ah, ah
    jnz .done
    sti
    hlt
    cli
.done:
    pop es
    pop ax
    ret

; Bytes moved between the door and the rings: the door is at work.
not_idle:
    mov byte [idle_polls], 0
    ret

; ---- the UART's interrupt
isr:
    push ax
    push bx
    push cx
    push dx
    push si
    push ds
    push cs
    pop ds
    mov si, 64                  ; passes at most, whatever the UART says
.next:
    mov dx, UART_IIR
    in al, dx
    test al, 01h
    jnz .eoi
    and al, 0Eh
    cmp al, 02h
    je .transmit
    cmp al, 06h
    je .line
    test al, al
    jz .modem
    call rx_drain               ; 04h data, 0Ch FIFO time-out
    jmp .again
.transmit:
    call tx_fill
    jmp .again
.line:
    mov dx, UART_LSR
    in al, dx
    test al, LSR_OE
    jz .again
    or byte [flags], F_OVERRUN
    jmp .again
.modem:
    mov dx, UART_MSR
    in al, dx
    call tx_kick                ; CTS may be back
.again:
    dec si
    jnz .next
.eoi:
    mov al, PIC_EOI
    out PIC_CMD, al
    pop ds
    pop si
    pop dx
    pop cx
    pop bx
    pop ax
    iret

; Every byte the UART holds into the input ring.
rx_drain:
    mov dx, UART_LSR
    in al, dx
    test al, LSR_OE
    jz .no_overrun
    or byte [flags], F_OVERRUN
.no_overrun:
    test al, LSR_DR
    jz .done
    mov dx, UART_RBR
    in al, dx
    test byte [watch_keys], 1
    jz .no_watch
    cmp al, 03h
    je .break_key
    cmp al, 0Bh
    je .break_key
.no_watch:
    test byte [flow], 01h
    jz .store
    cmp al, 13h
    jne .not_xoff
    or byte [flags], F_XOFF
    jmp rx_drain
.not_xoff:
    cmp al, 11h
    jne .store
    and byte [flags], ~F_XOFF
    call tx_kick
    jmp rx_drain
.break_key:
    or byte [flags], F_BREAKKEY
    jmp rx_drain
.store:
    cmp word [in_count], IN_SIZE
    jae .lost
    mov bx, [in_head]
    mov [in_buf + bx], al
    inc bx
    and bx, IN_MASK
    mov [in_head], bx
    inc word [in_count]
    test byte [flow], 02h
    jz rx_drain
    test byte [flags], F_RTSOFF
    jnz rx_drain
    cmp word [in_count], RTS_HIGH
    jb rx_drain
    mov dx, UART_MCR
    in al, dx
    and al, ~MCR_RTS
    out dx, al
    or byte [flags], F_RTSOFF
    jmp rx_drain
.lost:
    or byte [flags], F_OVERRUN
    jmp rx_drain
.done:
    ret

; ---------------------------------------------------------------- functions

; 00h: bit rate and word format from AL.
fn00:
    push bx
    push cx
    push dx
    mov [baud_code], al
    mov bl, al
    mov cl, 5
    shr bl, cl
    xor bh, bh
    shl bx, 1
    mov bx, [divisors + bx]
    mov ah, al
    and ah, 1Fh                 ; data bits, stop bits, parity
    test ah, 08h
    jnz .parity
    and ah, ~10h                ; 10: no parity
.parity:
    mov [lcr], ah
    mov dx, UART_LCR
    mov al, ah
    or al, LCR_DLAB
    out dx, al
    mov dx, UART_DLL
    mov al, bl
    out dx, al
    mov dx, UART_DLM
    mov al, bh
    out dx, al
    mov dx, UART_LCR
    mov al, ah
    out dx, al
    pop dx
    pop cx
    pop bx
    jmp status

; 01h: send AL, waiting for room.
fn01:
.wait:
    cmp word [out_count], OUT_SIZE
    jb .put
    test byte [flags], F_ACTIVE
    jz fn03
    sti
    hlt
    cli
    jmp .wait
.put:
    call put_byte
    call tx_kick
    call not_idle
    jmp status

; 03h: status.
fn03:
    cmp word [in_count], 0
    jne .data
    call idle_poll
    jmp status
.data:
    call not_idle
    jmp status

; 02h: the next byte, waiting for one.
fn02:
.wait:
    cmp word [in_count], 0
    jne .get
    sti
    hlt
    cli
    jmp .wait
.get:
    call get_byte
    call not_idle
    xor ah, ah
    ret

; 04h: take the port afresh.
fn04:
    cmp dx, 00FFh
    je .answer
    push ax
    mov al, 1
    call take_port
    pop ax
.answer:
    mov ax, 1954h
    mov bx, (REVISION << 8) | MAXFN
    ret

; A port call before any 04h (a door that talks as to the BIOS, or that
; counts on the BBS to have opened the port): the port is taken as it is.
; From the dispatcher: every register kept, DS the caller's.
take_port_as_found:
    push ax
    push ds
    push cs
    pop ds
    xor al, al
    call take_port
    pop ds
    pop ax
    ret

; Takes the port: the UART's interrupt ours, 8N1 (or the format of 00h)
; at the rate it has, FIFOs on, DTR, RTS and OUT2 up, the receive
; interrupt on. AL = 1 starts afresh, as 04h does: rings and the UART's
; FIFOs emptied, flow control and the ^C/^K watch off. AL = 0 keeps what
; the UART holds and moves what has arrived into the ring.
take_port:
    pusha
    push es
    mov cl, al
    test byte [flags], F_ACTIVE
    jnz .taken
    xor bx, bx
    mov es, bx
    mov bx, [es:IRQ4_VECTOR * 4]
    mov [old0c], bx
    mov bx, [es:IRQ4_VECTOR * 4 + 2]
    mov [old0c + 2], bx
    mov word [es:IRQ4_VECTOR * 4], isr
    mov [es:IRQ4_VECTOR * 4 + 2], cs
    in al, PIC_MASK
    and al, IRQ4_BIT
    mov [pic_had], al
.taken:
    mov ch, FCR_ON_14
    test cl, cl
    jz .keep
    xor ax, ax
    mov [in_head], ax
    mov [in_tail], ax
    mov [in_count], ax
    mov [out_head], ax
    mov [out_tail], ax
    mov [out_count], ax
    mov [flow], al
    mov [watch_keys], al
    mov byte [flags], 0
    mov ch, FCR_ON_CLEAR_14
.keep:
    and byte [flags], ~(F_TXARMED | F_RTSOFF)
    or byte [flags], F_ACTIVE
    mov dx, UART_LCR
    mov al, [lcr]
    out dx, al
    mov dx, UART_FCR
    mov al, ch
    out dx, al
    mov dx, UART_IIR
    in al, dx
    mov byte [fifo_depth], 1
    and al, 0C0h
    cmp al, 0C0h
    jne .no_fifo
    mov byte [fifo_depth], 16
.no_fifo:
    mov dx, UART_MCR
    mov al, MCR_DTR | MCR_RTS | MCR_OUT2
    out dx, al
    mov dx, UART_LSR            ; whatever was pending before
    in al, dx
    mov dx, UART_MSR
    in al, dx
    test cl, cl
    jz .ier
    mov dx, UART_RBR
    in al, dx
.ier:
    mov dx, UART_IIR
    in al, dx
    mov byte [ier], IER_RX | IER_MODEM
    mov al, [ier]
    mov dx, UART_IER
    out dx, al
    in al, PIC_MASK
    and al, ~IRQ4_BIT
    out PIC_MASK, al
    test cl, cl
    jnz .done
    call rx_drain
    call tx_kick
.done:
    pop es
    popa
    ret

; 05h: let the port go (DTR stays as it is). What is queued goes out
; first, for two seconds at most.
fn05:
    test byte [flags], F_ACTIVE
    jz .done
    push ax
    push bx
    push dx
    push es
    xor ax, ax
    mov es, ax
    mov bx, [es:BIOS_TICKS]
.drain:
    cmp word [out_count], 0
    je .sent
    mov ax, [es:BIOS_TICKS]
    sub ax, bx
    cmp ax, DRAIN_TICKS
    jae .sent
    sti
    hlt
    cli
    jmp .drain
.sent:
    call wait_transmitter
    mov dx, UART_IER
    xor al, al
    out dx, al
    mov [ier], al
    in al, PIC_MASK
    and al, ~IRQ4_BIT
    or al, [pic_had]
    out PIC_MASK, al
    mov ax, [old0c]
    mov [es:IRQ4_VECTOR * 4], ax
    mov ax, [old0c + 2]
    mov [es:IRQ4_VECTOR * 4 + 2], ax
    and byte [flags], ~(F_ACTIVE | F_TXARMED)
    pop es
    pop dx
    pop bx
    pop ax
.done:
    ret

; 06h: DTR up (AL = 1) or down (0).
fn06:
    push ax
    push dx
    mov ah, al
    mov dx, UART_MCR
    in al, dx
    and al, ~MCR_DTR
    test ah, 1
    jz .set
    or al, MCR_DTR
.set:
    out dx, al
    pop dx
    pop ax
    ret

; 07h: the timer tick.
fn07:
    mov ax, 121Ch               ; 18 ticks a second on interrupt 1Ch
    mov dx, 55                  ; milliseconds a tick
    ret

; 08h: wait until everything queued has been sent.
fn08:
.wait:
    test byte [flags], F_ACTIVE
    jz .last
    cmp word [out_count], 0
    je .last
    sti
    hlt
    cli
    jmp .wait
.last:
    jmp wait_transmitter

; 09h: drop what is queued.
fn09:
    push ax
    push dx
    xor ax, ax
    mov [out_head], ax
    mov [out_tail], ax
    mov [out_count], ax
    cmp byte [fifo_depth], 1
    je .done
    mov dx, UART_FCR
    mov al, 0C5h                ; FIFOs on, the transmitter's cleared
    out dx, al
.done:
    pop dx
    pop ax
    ret

; 0Ah: drop what has arrived.
fn0a:
    push ax
    push dx
    xor ax, ax
    mov [in_head], ax
    mov [in_tail], ax
    mov [in_count], ax
.fifo:
    mov dx, UART_LSR
    in al, dx
    test al, LSR_DR
    jz .done
    mov dx, UART_RBR
    in al, dx
    jmp .fifo
.done:
    call rts_check
    pop dx
    pop ax
    ret

; 0Bh: send AL if there is room; AX = 1 sent, 0 not.
fn0b:
    cmp word [out_count], OUT_SIZE
    jae .full
    call put_byte
    call tx_kick
    call not_idle
    mov ax, 1
    ret
.full:
    xor ax, ax
    ret

; 0Ch: the next byte without taking it; FFFFh when none.
fn0c:
    cmp word [in_count], 0
    jne .byte
    call idle_poll
    cmp word [in_count], 0
    je .none
.byte:
    call not_idle
    push bx
    mov bx, [in_tail]
    mov al, [in_buf + bx]
    xor ah, ah
    pop bx
    ret
.none:
    mov ax, 0FFFFh
    ret

; 0Dh: a key from the local keyboard, left there; FFFFh when none.
fn0d:
    mov ah, 01h
    int 16h
    jnz .key
    call idle_poll
    mov ah, 01h
    int 16h
    jnz .key
    mov ax, 0FFFFh
    ret
.key:
    call not_idle
    ret

; 0Eh: a key from the local keyboard, waiting for one.
fn0e:
    sti
    xor ah, ah
    int 16h
    cli
    ret

; 0Fh: flow control. Bit 0 obeys ^S/^Q from the other end, bit 1 RTS/CTS.
fn0f:
    and al, 0Bh
    mov [flow], al
    test al, 01h
    jnz .cts
    and byte [flags], ~F_XOFF
.cts:
    test al, 02h
    jnz .kick
    test byte [flags], F_RTSOFF
    jz .kick
    push ax
    push dx
    mov dx, UART_MCR
    in al, dx
    or al, MCR_RTS
    out dx, al
    and byte [flags], ~F_RTSOFF
    pop dx
    pop ax
.kick:
    jmp tx_kick

; 10h: AL bit 0 watches for ^C/^K, bit 1 stops the transmitter; AX = 1
; when ^C or ^K arrived since the last call.
fn10:
    mov ah, al
    and al, 01h
    mov [watch_keys], al
    test ah, 02h
    jz .on
    or byte [flags], F_TXOFF
    jmp .result
.on:
    and byte [flags], ~F_TXOFF
    call tx_kick
.result:
    xor ax, ax
    test byte [flags], F_BREAKKEY
    jz .done
    inc ax
    and byte [flags], ~F_BREAKKEY
.done:
    ret

; 11h: cursor to row DH, column DL.
fn11:
    push ax
    push bx
    mov ah, 02h
    xor bh, bh
    int 10h
    pop bx
    pop ax
    ret

; 12h: the cursor's row (DH) and column (DL).
fn12:
    push ax
    push bx
    push cx
    mov ah, 03h
    xor bh, bh
    int 10h
    pop cx
    pop bx
    pop ax
    ret

; 13h: AL to the local screen through DOS (ANSI honoured).
fn13:
    push ax
    push dx
    mov dl, al
    mov ah, 02h
    int 21h
    pop dx
    pop ax
    ret

; 14h: watchdog; there is no machine to reboot on a lost carrier.
fn14:
    ret

; 15h: AL to the local screen through the BIOS.
fn15:
    push ax
    push bx
    mov ah, 0Eh
    mov bx, 0007h
    int 10h
    pop bx
    pop ax
    ret

; 16h: timer functions are not kept.
fn16:
    mov ax, 1
    ret

; 17h: reboot is not done.
fn17:
    ret

; 18h: up to CX bytes that have arrived into ES:DI; AX = how many.
fn18:
    push bx
    push cx
    push dx
    push si
    push di
    cmp word [in_count], 0
    jne .waiting
    call idle_poll
.waiting:
    mov ax, [in_count]
    cmp cx, ax
    jb .some
    mov cx, ax
.some:
    mov ax, cx
    jcxz .done
    cld
    mov dx, cx                  ; still to copy
    mov bx, [in_tail]
.piece:
    mov cx, IN_SIZE
    sub cx, bx                  ; up to the ring's end
    cmp cx, dx
    jbe .copy
    mov cx, dx
.copy:
    sub dx, cx
    lea si, [in_buf + bx]
    add bx, cx
    and bx, IN_MASK
    rep movsb
    test dx, dx
    jnz .piece
    mov [in_tail], bx
    sub [in_count], ax
    call rts_check
    call not_idle
.done:
    pop di
    pop si
    pop dx
    pop cx
    pop bx
    ret

; 19h: up to CX bytes from ES:DI queued; AX = how many.
fn19:
    push bx
    push cx
    push dx
    push si
    push di
    push es
    mov ax, OUT_SIZE
    sub ax, [out_count]         ; room
    cmp cx, ax
    jb .some
    mov cx, ax
.some:
    mov ax, cx
    jcxz .done
    cld
    mov dx, cx
    mov si, di
    mov bx, [out_head]
    push es                     ; DS = the door's, ES = ours
    push cs
    pop es
    pop ds
.piece:
    mov cx, OUT_SIZE
    sub cx, bx
    cmp cx, dx
    jbe .copy
    mov cx, dx
.copy:
    sub dx, cx
    lea di, [out_buf + bx]
    add bx, cx
    and bx, OUT_MASK
    rep movsb
    test dx, dx
    jnz .piece
    push cs
    pop ds
    mov [out_head], bx
    add [out_count], ax
    call tx_kick
    call not_idle
.done:
    pop es
    pop di
    pop si
    pop dx
    pop cx
    pop bx
    ret

; 1Ah: break on (AL = 1) or off (0).
fn1a:
    push ax
    push dx
    mov ah, al
    mov dx, UART_LCR
    in al, dx
    and al, ~LCR_BREAK
    test ah, 1
    jz .set
    or al, LCR_BREAK
.set:
    out dx, al
    pop dx
    pop ax
    ret

; 1Bh: the driver's record, CX bytes at most, to ES:DI; AX = how many.
fn1b:
    push cx
    push si
    push di
    mov [info_seg], cs
    mov ax, IN_SIZE
    sub ax, [in_count]
    mov [info_in], ax
    mov ax, OUT_SIZE
    sub ax, [out_count]
    mov [info_out], ax
    mov al, [baud_code]
    mov [info_baud], al
    mov ax, info_end - info
    cmp cx, ax
    jae .all
    mov ax, cx
.all:
    mov cx, ax
    mov si, info
    cld
    rep movsb
    pop di
    pop si
    pop cx
    ret

; ---------------------------------------------------------------- install
; Stays resident from here on too (small), with the rings after it.

install:
    mov ax, 3514h
    int 21h
    cmp word [es:bx + 6], 1954h
    jne .fresh
    mov dx, msg_already
    mov ah, 09h
    int 21h
    mov ax, 4C01h
    int 21h
.fresh:
    mov [old14], bx
    mov [old14 + 2], es
    call parse_rate
    jnc .rate_ok
    mov dx, msg_usage
    mov ah, 09h
    int 21h
    mov ax, 4C02h
    int 21h
.rate_ok:
    test bx, bx
    jz .hook
    mov dx, UART_LCR            ; the line as the sysop asked for it
    mov al, LCR_DLAB | LCR_8N1
    out dx, al
    mov dx, UART_DLL
    mov al, bl
    out dx, al
    mov dx, UART_DLM
    mov al, bh
    out dx, al
    mov dx, UART_LCR
    mov al, LCR_8N1
    out dx, al
.hook:
    mov dx, entry14
    mov ax, 2514h
    int 21h
    mov es, [2Ch]               ; the environment is not needed resident
    mov ah, 49h
    int 21h
    mov dx, msg_loaded
    mov ah, 09h
    int 21h
    mov dx, resident_paragraphs
    mov ax, 3100h
    int 21h

; The rate on the command line: BX = its divisor, 0 when none is given;
; CF when it is not one the UART can make. Sets baud_code when function
; 00h has a code for it.
parse_rate:
    mov si, 81h
    xor bx, bx
.blank:
    lodsb
    cmp al, ' '
    je .blank
    cmp al, 9
    je .blank
    cmp al, 0Dh
    je .none
    xor ecx, ecx
.digit:
    sub al, '0'
    cmp al, 9
    ja .bad
    movzx eax, al
    imul ecx, ecx, 10
    add ecx, eax
    cmp ecx, 115200
    ja .bad
    lodsb
    cmp al, ' '
    je .end
    cmp al, 9
    je .end
    cmp al, 0Dh
    jne .digit
.end:
    cmp ecx, 50
    jb .bad
    mov eax, 115200
    xor edx, edx
    div ecx
    test edx, edx
    jnz .bad
    mov bx, ax
    mov si, rate_codes
.code:
    lodsw
    test ax, ax
    jz .done
    cmp ax, bx
    lodsb
    jne .code
    mov [baud_code], al
.done:
    clc
    ret
.none:
    clc
    ret
.bad:
    stc
    ret

rate_codes:                     ; divisor, function 00h's code for 8N1
    dw 3
    db 23h
    dw 6
    db 03h
    dw 12
    db 0E3h
    dw 24
    db 0C3h
    dw 48
    db 0A3h
    dw 96
    db 83h
    dw 192
    db 63h
    dw 384
    db 43h
    dw 0

msg_loaded  db 'Corvane FOSSIL driver resident on COM1', 13, 10, '$'
msg_already db 'A FOSSIL driver is already resident', 13, 10, '$'
msg_usage   db 'Usage: CVFOSSIL [rate in bit/s, 50 to 115200]', 13, 10, '$'

; The rings lie after the program, in the memory it keeps.
align 16
rings:
in_buf      equ rings
out_buf     equ rings + IN_SIZE
resident_paragraphs equ (rings - start + 100h + IN_SIZE + OUT_SIZE + 15) / 16
