; SHAREPRB.COM - a test door that probes the sharing modes of DOS opens on
; C:\SHARED.DAT (the door's own directory, the same on every node):
;
;   SHAREPRB H MM        opens it with mode MM (hex: the AL of 3Dh), says
;                        HELD (or HOLD FAILED e), waits for Q, closes it
;   SHAREPRB T MM MM...  says SHARE and what 2Fh AX=1000h answers in AL,
;                        then for each mode opens the file, says MM:OK or
;                        MM:e (e the DOS error, in hex) and closes it again;
;                        then opens NUL twice denying everything (a device
;                        is never shared: NUL:OK OK), and says PROBED
;
; It talks to COM1 through the FOSSIL driver.
cpu 386
org 100h

start:
    mov ah, 04h
    xor dx, dx
    int 14h
    mov si, 81h
    call blanks
    lodsb
    and al, 0DFh
    cmp al, 'H'
    je hold
    cmp al, 'T'
    je try
    mov si, msg_usage
    call send_text
    jmp quit

hold:
    call hex_word
    jc quit
    mov ah, 3Dh
    mov dx, file_name
    int 21h
    jc .failed
    mov [handle], ax
    mov si, msg_held
    call send_text
.key:
    mov ah, 02h
    xor dx, dx
    int 14h
    cmp al, 'Q'
    jne .key
    mov ah, 3Eh
    mov bx, [handle]
    int 21h
    mov si, msg_closed
    call send_text
    jmp quit
.failed:
    push ax
    mov si, msg_hold_failed
    call send_text
    pop ax
    call send_hex
    mov si, msg_end
    call send_text
    jmp quit

try:
    push si
    mov si, msg_share
    call send_text
    mov ax, 1000h
    int 2Fh
    xor ah, ah
    call send_hex
    pop si
.mode:
    call hex_word
    jc .devices
    push ax
    mov al, ' '
    call send_byte
    pop ax
    push ax
    call send_hex
    mov al, ':'
    call send_byte
    pop ax
    mov ah, 3Dh
    mov dx, file_name
    int 21h
    jc .refused
    mov bx, ax
    mov ah, 3Eh
    int 21h
    push si
    mov si, msg_ok
    call send_text
    pop si
    jmp .mode
.refused:
    call send_hex
    jmp .mode
.devices:
    mov si, msg_nul
    call send_text
    mov cx, 2
.nul:
    push cx
    mov ax, 3D12h
    mov dx, nul_name
    int 21h
    jc .nul_refused
    mov si, msg_ok
    call send_text
    jmp .nul_next
.nul_refused:
    call send_hex
.nul_next:
    mov al, ' '
    call send_byte
    pop cx
    loop .nul
    mov si, msg_probed
    call send_text

quit:
    mov ah, 08h
    xor dx, dx
    int 14h
    mov ax, 4C00h
    int 21h

; SI past blanks.
blanks:
    cmp byte [si], ' '
    jne .done
    inc si
    jmp blanks
.done:
    ret

; Two hex digits at SI (after blanks) into AL; CF when there are none.
hex_word:
    call blanks
    call hex_digit
    jc .none
    mov ah, al
    shl ah, 4
    call hex_digit
    jc .none
    or al, ah
    xor ah, ah
    clc
    ret
.none:
    stc
    ret

hex_digit:
    lodsb
    sub al, '0'
    cmp al, 9
    jbe .ok
    and al, 0DFh
    sub al, 'A' - '0' - 10
    cmp al, 10
    jb .bad
    cmp al, 15
    ja .bad
.ok:
    clc
    ret
.bad:
    dec si
    stc
    ret

; AL in two hex digits, or AX in four when AH is not 0.
send_hex:
    test ah, ah
    jz .byte
    push ax
    mov al, ah
    call .two
    pop ax
.byte:
.two:
    push ax
    shr al, 4
    call .one
    pop ax
    push ax
    and al, 0Fh
    call .one
    pop ax
    ret
.one:
    add al, '0'
    cmp al, '9'
    jbe .put
    add al, 'A' - '9' - 1
.put:
    jmp send_byte

send_byte:
    push ax
    push dx
    mov ah, 01h
    xor dx, dx
    int 14h
    pop dx
    pop ax
    ret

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

file_name       db 'C:\SHARED.DAT', 0
nul_name        db 'NUL', 0
msg_usage       db 'usage: SHAREPRB H MM | T MM...', 13, 10, 0
msg_held        db 'HELD', 13, 10, 0
msg_closed      db 'CLOSED', 13, 10, 0
msg_hold_failed db 'HOLD FAILED ', 0
msg_share       db 'SHARE ', 0
msg_ok          db 'OK', 0
msg_nul         db ' NUL:', 0
msg_probed      db 13, 10, 'PROBED', 13, 10, 0
msg_end         db 13, 10, 0
handle          dw 0
