; BIOSTEST.COM - a test door that talks to COM1 through the BIOS serial
; calls only (interrupt 14h 00h, 01h, 02h, 03h; never the FOSSIL's 04h):
; it sets the port to 9600 8N1 (00h), greets the caller by the name on
; line 10 of the drop file, and echoes every byte, polling the status (03h)
; in a tight loop, until Q. With /O after the drop file it leaves the port
; as it finds it (no 00h), as a door does that counts on the BBS to have
; opened the port.
;
;   BIOSTEST DROPFILE [/O]  exit code 0 after Q, 1 on a lost carrier,
;                           2 when a send times out
cpu 386
org 100h

start:
    mov si, 81h                 ; /O anywhere in the command tail
    mov cl, [80h]
    xor ch, ch
.option:
    jcxz .options_done
    lodsb
    dec cx
    cmp al, '/'
    jne .option
    jcxz .options_done
    mov al, [si]
    and al, 0DFh
    cmp al, 'O'
    jne .option
    mov byte [opened], 1
.options_done:
    cmp byte [opened], 1
    je .named_line
    mov ah, 00h                 ; 9600 bit/s, no parity, one stop bit, 8 bits
    mov al, 0E3h
    xor dx, dx
    int 14h

.named_line:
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
    mov ah, 03h
    xor dx, dx
    int 14h
    test al, 80h
    jz .lost
    test ah, 01h
    jz .poll
    mov ah, 02h
    xor dx, dx
    int 14h
    cmp al, 'Q'
    je .bye
    call send_byte
    jmp .poll

.bye:
    mov si, msg_bye
    call send_text
    mov si, line_buf
    call send_text
    mov si, msg_bye_end
    call send_text
.drain:                         ; until the last byte has left
    mov ah, 03h
    xor dx, dx
    int 14h
    test ah, 40h
    jz .drain
    mov ax, 4C00h
    int 21h
.lost:
    mov ax, 4C01h
    int 21h

; AL to the line; a send the BIOS reports timed out (AH bit 7) ends the door.
send_byte:
    push ax
    push dx
    mov ah, 01h
    xor dx, dx
    int 14h
    test ah, 80h
    jnz .timed_out
    pop dx
    pop ax
    ret
.timed_out:
    mov ax, 4C02h
    int 21h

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

msg_title       db 13, 10, 'BIOS test door', 13, 10, 'Hello, ', 0
msg_prompt      db '!', 13, 10, 'Type away; Q quits.', 13, 10, 0
msg_bye         db 13, 10, 'Bye from the BIOS, ', 0
msg_bye_end     db '.', 13, 10, 0
no_name         db 'stranger', 0
opened          db 0

line_buf        times 64 db 0
drop_buf:                       ; DROP_MAX bytes past the program's end
