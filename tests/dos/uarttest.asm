; UARTTEST.COM - a test door that drives COM1's UART itself, with no
; FOSSIL call and no interrupt: 38400 8N1, FIFOs on, DTR and RTS up; it
; greets the caller by the name on line 10 of the drop file and echoes
; every byte, polling the line status, until Q.
;
;   UARTTEST DROPFILE     exit code 0 after Q
cpu 386
org 100h

%include "uart.inc"

start:
    mov dx, UART_IER
    xor al, al
    out dx, al
    mov dx, UART_LCR
    mov al, LCR_DLAB | LCR_8N1
    out dx, al
    mov dx, UART_DLL
    mov al, 3                   ; 115200 / 3 = 38400 bit/s
    out dx, al
    mov dx, UART_DLM
    xor al, al
    out dx, al
    mov dx, UART_LCR
    mov al, LCR_8N1
    out dx, al
    mov dx, UART_FCR
    mov al, FCR_ON_CLEAR_14
    out dx, al
    mov dx, UART_MCR
    mov al, MCR_DTR | MCR_RTS
    out dx, al

    mov bx, 10
    call drop_line
    jnc .named
    mov si, no_name
    mov di, line_buf
.copy_name:
    lodsb
    stosb
    test al, al
    jnz .copy_name
.named:
    mov si, msg_title
    call send_text
    mov si, line_buf
    call send_text
    mov si, msg_prompt
    call send_text

.poll:
    mov dx, UART_LSR
    in al, dx
    test al, LSR_DR
    jz .poll
    mov dx, UART_RBR
    in al, dx
    cmp al, 'Q'
    je .bye
    call send_byte
    jmp .poll

.bye:
    mov si, msg_bye
    call send_text
    mov dx, UART_LSR
.drain:
    in al, dx
    test al, LSR_TEMT
    jz .drain
    mov ax, 4C00h
    int 21h

; AL to the line once the transmitter has room.
send_byte:
    push ax
    push dx
    mov ah, al
    mov dx, UART_LSR
.wait:
    in al, dx
    test al, LSR_THRE
    jz .wait
    mov dx, UART_THR
    mov al, ah
    out dx, al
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
    call send_byte
    jmp .next
.done:
    pop si
    pop ax
    ret

%include "dropfile.inc"

msg_title       db 13, 10, 'UART test door', 13, 10, 'Hello, ', 0
msg_prompt      db '!', 13, 10, 'Type away; Q quits.', 13, 10, 0
msg_bye         db 13, 10, 'Bye from the UART.', 13, 10, 0
no_name         db 'stranger', 0

line_buf        times 64 db 0
drop_buf:                       ; DROP_MAX bytes past the program's end
