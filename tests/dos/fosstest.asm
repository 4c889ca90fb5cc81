; FOSSTEST.COM - a test door that talks through the FOSSIL driver only:
; it initialises COM1 (function 04h), sets 38400 8N1, greets the caller by
; the name on line 10 of the drop file, tells the driver's ring sizes
; (function 1Bh), echoes every byte (block reads, one send at a time) until
; Q, says goodbye, flushes and lets the port go.
;
;   FOSSTEST DROPFILE     exit code 0 after Q, 1 on a lost carrier,
;                         3 without a FOSSIL driver
cpu 386
org 100h

start:
    mov ah, 04h
    xor dx, dx
    xor bx, bx
    int 14h
    cmp ax, 1954h
    je .fossil
    mov dx, msg_no_fossil
    mov ah, 09h
    int 21h
    mov ax, 4C03h
    int 21h
.fossil:
    mov ax, 0023h               ; 38400 bit/s, 8N1
    xor dx, dx
    int 14h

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
    push ds
    pop es
    mov ah, 1Bh
    mov cx, 19
    mov di, info
    xor dx, dx
    int 14h

    mov si, msg_title
    call send_text
    mov si, msg_hello
    call send_text
    mov si, line_buf
    call send_text
    mov si, msg_hello_end
    call send_text
    mov ax, [info + 8]
    call send_number
    mov si, msg_out
    call send_text
    mov ax, [info + 0Ch]
    call send_number
    mov si, msg_prompt
    call send_text

.poll:
    mov ah, 03h
    xor dx, dx
    int 14h
    test al, 80h
    jz .lost
    test ah, 01h
    jz .poll
    mov ah, 18h
    mov cx, 128
    mov di, buf
    int 14h
    mov cx, ax
    mov si, buf
.echo:
    jcxz .poll
    lodsb
    cmp al, 'Q'
    je .bye
    mov ah, 01h
    xor dx, dx
    int 14h
    dec cx
    jmp .echo

.bye:
    mov si, msg_bye
    call send_text
    mov si, line_buf
    call send_text
    mov si, msg_bye_end
    call send_text
    mov ah, 08h
    xor dx, dx
    int 14h
    mov ah, 05h
    int 14h
    mov ax, 4C00h
    int 21h
.lost:
    mov ah, 05h
    xor dx, dx
    int 14h
    mov ax, 4C01h
    int 21h

; The ASCIIZ text at SI, queued with block writes until all is taken.
send_text:
    push ax
    push cx
    push dx
    push di
    mov di, si
    xor cx, cx
.length:
    cmp byte [di], 0
    je .counted
    inc di
    inc cx
    jmp .length
.counted:
    push ds
    pop es
    mov di, si
.more:
    jcxz .sent
    mov ah, 19h
    xor dx, dx
    int 14h
    add di, ax
    sub cx, ax
    jmp .more
.sent:
    pop di
    pop dx
    pop cx
    pop ax
    ret

; AX in decimal.
send_number:
    push ax
    push bx
    push dx
    push si
    mov si, number_end
    mov byte [si], 0
    mov bx, 10
.digit:
    xor dx, dx
    div bx
    add dl, '0'
    dec si
    mov [si], dl
    test ax, ax
    jnz .digit
    call send_text
    pop si
    pop dx
    pop bx
    pop ax
    ret

%include "dropfile.inc"

msg_no_fossil   db 'FOSSTEST: no FOSSIL driver', 13, 10, '$'
msg_title       db 13, 10, 'FOSSIL test door', 13, 10, 0
msg_hello       db 'Hello, ', 0
msg_hello_end   db '!', 13, 10, 'Rings: in ', 0
msg_out         db ' out ', 0
msg_prompt      db 13, 10, 'Type away; Q quits.', 13, 10, 0
msg_bye         db 13, 10, 'Bye, ', 0
msg_bye_end     db '.', 13, 10, 0
no_name         db 'stranger', 0

number          times 6 db 0
number_end      db 0
info            times 19 db 0
line_buf        times 64 db 0
buf             times 128 db 0
drop_buf:                       ; DROP_MAX bytes past the program's end
