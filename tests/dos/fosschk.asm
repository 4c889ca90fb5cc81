; FOSSCHK.COM - checks the FOSSIL driver's functions one by one and writes
; what each returned to COM1, one line each (hex), for the test on the other
; end to compare. Where it needs bytes from the other end it asks with a
; line "SEND ..." and waits for them. Exit code 42 at the end.
cpu 386
org 100h

start:
    ; The signature behind the interrupt 14h vector, before anything else.
    mov ax, 3514h
    int 21h
    mov ax, [es:bx + 6]
    mov [sig], ax
    mov al, [es:bx + 8]
    mov [sig_max], al
    push ds
    pop es

    mov ah, 04h
    xor dx, dx
    xor bx, bx
    int 14h
    mov [init_ax], ax
    mov [init_bx], bx
    cmp ax, 1954h
    je .ok
    mov ax, 4C03h
    int 21h
.ok:
    mov si, t_sig
    mov ax, [sig]
    call word_line_start
    mov al, [sig_max]
    call send_hex_byte
    call send_crlf
    mov si, t_init
    mov ax, [init_ax]
    call word_line_start
    mov ax, [init_bx]
    call send_hex_word
    call send_crlf

    ; A port function for no port leaves AX alone.
    mov ax, 0300h
    mov dx, 00FFh
    int 14h
    mov si, t_noport
    call word_line

    ; Idle and connected, nothing queued.
    call flush
    call status
    mov si, t_idle
    call word_line
    mov ah, 0Ch
    int 14h
    mov si, t_peek
    call word_line

    ; Two bytes from the other end: peek, take one, take the rest as a block.
    mov si, t_send_ab
    call send_text
    mov cx, 2
    call wait_bytes
    call flush
    call status
    mov si, t_data
    call word_line
    mov ah, 0Ch
    int 14h
    mov si, t_peek
    call word_line
    mov ah, 02h
    int 14h
    mov si, t_get
    call word_line
    mov ah, 18h
    mov cx, 8
    mov di, block
    int 14h
    mov si, t_block
    call word_line_start
    mov al, [block]
    call send_hex_byte
    call send_crlf

    ; Purge what came in.
    mov si, t_send_cd
    call send_text
    mov cx, 2
    call wait_bytes
    mov ah, 0Ah
    int 14h
    call flush
    call status
    mov si, t_purged
    call word_line

    ; The driver's record: all 19 bytes, and 4 when only 4 fit.
    call flush
    mov ah, 1Bh
    mov cx, 19
    mov di, info
    int 14h
    mov si, t_info
    call word_line_start
    mov si, info
    mov cx, 4
    call send_hex_bytes
    mov al, ' '
    call send_byte_wait
    mov si, info + 8
    mov cx, 11
    call send_hex_bytes
    call send_crlf
    mov si, t_id
    call send_text
    push ds
    lds si, [info + 4]
    mov di, id_copy
.copy:
    lodsb
    mov [es:di], al
    inc di
    test al, al
    jnz .copy
    pop ds
    mov si, id_copy
    call send_text
    call send_crlf
    mov ah, 1Bh
    mov cx, 4
    mov di, info
    int 14h
    mov si, t_info4
    call word_line

    ; The timer tick.
    mov ah, 07h
    int 14h
    mov si, t_tick
    call word_line_start
    mov ax, dx
    call send_hex_word
    call send_crlf

    ; Transmitter off: the ring fills, the status says so, a purge empties it.
    call flush
    mov ax, 1002h
    xor dx, dx
    int 14h
    xor bx, bx
.fill:
    mov ax, 0B00h + 'z'
    int 14h
    test ax, ax
    jz .full
    inc bx
    jmp .fill
.full:
    mov [filled], bx
    call status
    mov [full_status], ax
    mov ah, 09h
    int 14h
    call status
    mov [purged_status], ax
    mov ax, 1000h
    int 14h
    mov [tx_on], ax
    mov si, t_full
    mov ax, [filled]
    call word_line_start
    mov ax, [full_status]
    call send_hex_word
    mov al, ' '
    call send_byte_wait
    mov ax, [purged_status]
    call send_hex_word
    mov al, ' '
    call send_byte_wait
    mov ax, [tx_on]
    call send_hex_word
    call send_crlf

    ; ^C and ^K watched: they set the flag and stay out of the ring.
    mov ax, 1001h
    int 14h
    mov si, t_send_break
    call send_text
    mov cx, 1
    call wait_bytes
    mov ax, 1001h
    int 14h
    mov si, t_break
    call word_line
    mov ax, 1000h
    int 14h
    mov si, t_break
    call word_line
    mov ah, 02h
    int 14h
    mov si, t_get
    call word_line

    ; XON/XOFF from the other end: output waits after ^S until ^Q. The
    ; other end sends ^S and then a '!', so ^S has been seen once '!' is here.
    mov ax, 0F01h
    int 14h
    mov si, t_xoff
    call send_text
    call flush
    mov cx, 1
    call wait_bytes
    mov ah, 02h
    int 14h
    mov si, t_held
    call send_text
    call flush
    mov ax, 0F00h
    int 14h

    ; Another port goes to the handler before this one.
    mov ax, 0300h
    mov dx, 1
    int 14h
    xor dx, dx
    mov si, t_com2
    call word_line

    mov si, t_done
    call send_text
    call flush
    mov ah, 05h
    xor dx, dx
    int 14h
    mov ax, 4C2Ah
    int 21h

; ---- helpers (DX = 0 throughout unless said)

status:
    mov ah, 03h
    xor dx, dx
    int 14h
    ret

flush:
    push ax
    mov ah, 08h
    xor dx, dx
    int 14h
    pop ax
    ret

; Waits until CX bytes wait in the input ring (from function 1Bh's free
; count), five seconds at most.
wait_bytes:
    push ax
    push bx
    push cx
    mov bx, cx
    call ticks
    mov [since], ax
.look:
    mov ah, 1Bh
    mov cx, 19
    mov di, info
    xor dx, dx
    int 14h
    mov ax, [info + 8]
    sub ax, [info + 0Ah]
    cmp ax, bx
    jae .done
    call ticks
    sub ax, [since]
    cmp ax, 91
    jb .look
.done:
    pop cx
    pop bx
    pop ax
    ret

ticks:
    push es
    xor ax, ax
    mov es, ax
    mov ax, [es:046Ch]
    pop es
    ret

; The text at SI, AX in hex, CR LF.
word_line:
    call send_text
    call send_hex_word
    jmp send_crlf
; The text at SI, AX in hex, a blank.
word_line_start:
    call send_text
    call send_hex_word
    mov al, ' '
    jmp send_byte_wait

send_crlf:
    push si
    mov si, crlf
    call send_text
    pop si
    ret

; CX bytes at SI in hex.
send_hex_bytes:
    push ax
    push cx
    push si
.next:
    lodsb
    call send_hex_byte
    loop .next
    pop si
    pop cx
    pop ax
    ret

send_hex_word:
    push ax
    xchg al, ah
    call send_hex_byte
    xchg al, ah
    call send_hex_byte
    pop ax
    ret

send_hex_byte:
    push ax
    push bx
    mov bl, al
    shr al, 4
    call .digit
    mov al, bl
    and al, 0Fh
    call .digit
    pop bx
    pop ax
    ret
.digit:
    add al, '0'
    cmp al, '9'
    jbe send_byte_wait
    add al, 'A' - '9' - 1
    ; fall through

; AL out through function 01h.
send_byte_wait:
    push ax
    push dx
    mov ah, 01h
    xor dx, dx
    int 14h
    pop dx
    pop ax
    ret

; The ASCIIZ text at SI.
send_text:
    push ax
    push si
.next:
    lodsb
    test al, al
    jz .done
    call send_byte_wait
    jmp .next
.done:
    pop si
    pop ax
    ret

t_sig           db 'SIG ', 0
t_init          db 'INIT ', 0
t_noport        db 'NOPORT ', 0
t_idle          db 'IDLE ', 0
t_peek          db 'PEEK ', 0
t_send_ab       db 'SEND ab', 13, 10, 0
t_data          db 'DATA ', 0
t_get           db 'GET ', 0
t_block         db 'BLOCK ', 0
t_send_cd       db 'SEND cd', 13, 10, 0
t_purged        db 'PURGED ', 0
t_info          db 'INFO ', 0
t_id            db 'ID ', 0
t_info4         db 'INFO4 ', 0
t_tick          db 'TICK ', 0
t_full          db 'FULL ', 0
t_send_break    db 'SEND ^C ^K x', 13, 10, 0
t_break         db 'BREAK ', 0
t_xoff          db 'XOFF NOW', 13, 10, 0
t_held          db 'HELD', 13, 10, 0
t_com2          db 'COM2 ', 0
t_done          db 'DONE', 13, 10, 0
crlf            db 13, 10, 0

sig             dw 0
sig_max         db 0
init_ax         dw 0
init_bx         dw 0
filled          dw 0
full_status     dw 0
purged_status   dw 0
tx_on           dw 0
since           dw 0
block           times 8 db 0
info            times 19 db 0
id_copy         times 64 db 0
