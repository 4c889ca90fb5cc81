; DOS Echo Demo - a small DOS door for Corvane, run under DOSBox by dosdoor
; (see DOSDEMO.BAT beside it). It finds the FOSSIL driver, reads the
; caller's name, minutes left and graphics from the DOOR.SYS named on its
; command line, greets the caller, echoes what the caller types until Q,
; and returns to the host's menu. It gives the emulator its time back
; while it waits for a key.
;
;   DOSDEMO C:\NODE<n>\DOOR.SYS
;
; Build: nasm -f bin -I dos/include/ -o DOSDEMO.COM examples/data/doors/dosdemo.asm
cpu 386
org 100h

start:
    mov ah, 04h                 ; the FOSSIL driver takes COM1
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
    mov bx, 20                  ; "GR": ANSI colour
    call drop_line
    jc .no_colour
    cmp word [line_buf], 'GR'
    jne .no_colour
    mov byte [colour], 1
.no_colour:
    mov bx, 19                  ; minutes left
    call drop_line
    mov si, line_buf
    mov di, minutes
    call copy_text
    mov bx, 10                  ; the caller's name
    call drop_line
    jnc .named
    mov si, no_name
    mov di, line_buf
    call copy_text
.named:
    mov si, ansi_title
    call send_colour
    mov si, msg_title
    call send_text
    mov si, ansi_text
    call send_colour
    mov si, msg_hello
    call send_text
    mov si, line_buf
    call send_text
    mov si, msg_minutes
    call send_text
    mov si, minutes
    call send_text
    mov si, msg_about
    call send_text
    mov si, ansi_key
    call send_colour

.wait:
    mov ah, 03h
    xor dx, dx
    int 14h
    test al, 80h
    jz .gone
    test ah, 01h
    jnz .key
    sti                         ; nothing yet: let the emulator rest
    hlt
    jmp .wait
.key:
    mov ah, 02h
    int 14h
    cmp al, 'Q'
    je .quit
    cmp al, 'q'
    je .quit
    cmp al, 0Dh
    jne .echo
    mov si, crlf
    call send_text
    jmp .wait
.echo:
    call send_byte
    jmp .wait

.quit:
    mov si, ansi_text
    call send_colour
    mov si, msg_bye
    call send_text
    mov si, line_buf
    call send_text
    mov si, msg_bye_end
    call send_text
    mov si, ansi_off
    call send_colour
    mov ah, 08h                 ; all of it out before the port goes
    xor dx, dx
    int 14h
    mov ah, 05h
    int 14h
    mov ax, 4C00h
    int 21h
.gone:
    mov ah, 05h
    xor dx, dx
    int 14h
    mov ax, 4C01h
    int 21h

; AL to the caller, waiting while the driver's ring is full.
send_byte:
    push ax
    push dx
.again:
    push ax
    mov ah, 0Bh
    xor dx, dx
    int 14h
    test ax, ax
    pop ax
    jnz .sent
    sti
    hlt
    jmp .again
.sent:
    pop dx
    pop ax
    ret

; The ASCIIZ text at SI to the caller.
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

; An ANSI colour text at SI, for callers with graphics only.
send_colour:
    cmp byte [colour], 0
    je .skip
    call send_text
.skip:
    ret

; The ASCIIZ text at SI copied to DI, 15 bytes at most.
copy_text:
    push ax
    push cx
    mov cx, 15
.next:
    lodsb
    test al, al
    jz .end
    stosb
    loop .next
.end:
    mov byte [di], 0
    pop cx
    pop ax
    ret

%include "dropfile.inc"

msg_no_fossil   db 'DOSDEMO needs a FOSSIL driver on COM1.', 13, 10, '$'
ansi_title      db 27, '[1;33m', 0
ansi_text       db 27, '[0;36m', 0
ansi_key        db 27, '[1;37m', 0
ansi_off        db 27, '[0m', 0
msg_title       db 13, 10, 'DOS Echo Demo', 13, 10, 13, 10, 0
msg_hello       db 'Hello, ', 0
msg_minutes     db '! You have ', 0
msg_about       db ' minutes left today.', 13, 10
                db 'This door is a DOS program: it runs under DOSBox and talks', 13, 10
                db 'to you through the FOSSIL driver on COM1.', 13, 10
                db 'Type anything and it comes back; Q returns to the menu.', 13, 10, 13, 10, 0
msg_bye         db 13, 10, 13, 10, 'Back to the menu. Goodbye, ', 0
msg_bye_end     db '!', 13, 10, 0
crlf            db 13, 10, 0
no_name         db 'caller', 0

colour          db 0
minutes         times 16 db 0
line_buf        times 64 db 0
drop_buf:                       ; DROP_MAX bytes past the program's end
