; STREAM.COM - a door for measuring and for floods, through the FOSSIL
; driver with block reads and writes:
;
;   STREAM E      "ECHO READY", then every byte back, until the carrier goes
;   STREAM R N    "SOURCE READY"; at a key, N KiB of 'x' (N = 0: without
;                 end); at the next key it ends
;   STREAM S N    "SINK READY"; takes N KiB, says "SUNK"; at a key it ends
;
; Exit code 0, or 1 when the carrier goes.
cpu 386
org 100h

start:
    mov ah, 04h
    xor dx, dx
    xor bx, bx
    int 14h
    cmp ax, 1954h
    jne fail
    push ds
    pop es
    mov si, 81h
.blank:
    lodsb
    cmp al, ' '
    je .blank
    and al, 0DFh                ; upper case
    mov [mode], al
    ; N, in KiB, as a 32-bit byte count
    xor ebx, ebx
.skip:
    lodsb
    cmp al, ' '
    je .skip
.digit:
    sub al, '0'
    cmp al, 9
    ja .counted
    movzx eax, al
    imul ebx, ebx, 10
    add ebx, eax
    lodsb
    jmp .digit
.counted:
    shl ebx, 10
    mov [count], ebx
    cmp byte [mode], 'E'
    je echo
    cmp byte [mode], 'R'
    je source
    cmp byte [mode], 'S'
    je sink
fail:
    mov ax, 4C02h
    int 21h

echo:
    mov si, msg_echo
    call send_text
.poll:
    call wait_input
    mov ah, 18h
    mov cx, BUF_SIZE
    mov di, buf
    xor dx, dx
    int 14h
    mov cx, ax
    mov si, buf
    call send_block
    jmp .poll

source:
    mov si, msg_source
    call send_text
    call take_key
    ; a block of 'x'
    mov di, buf
    mov cx, BUF_SIZE
    mov al, 'x'
    rep stosb
    cmp dword [count], 0
    je .flood
.more:
    mov ecx, [count]
    test ecx, ecx
    jz .sent
    cmp ecx, BUF_SIZE
    jbe .last
    mov ecx, BUF_SIZE
.last:
    sub [count], ecx
    mov si, buf
    call send_block
    jmp .more
.flood:
    mov cx, BUF_SIZE
    mov si, buf
    call send_block
    jmp .flood
.sent:
    call take_key
    jmp done

sink:
    mov si, msg_sink
    call send_text
.poll:
    cmp dword [count], 0
    je .sunk
    call wait_input
    mov ah, 18h
    mov cx, BUF_SIZE
    mov di, buf
    xor dx, dx
    int 14h
    movzx eax, ax
    cmp eax, [count]
    jbe .less
    mov eax, [count]
.less:
    sub [count], eax
    jmp .poll
.sunk:
    mov si, msg_sunk
    call send_text
    call take_key
    jmp done

done:
    mov ah, 08h
    xor dx, dx
    int 14h
    mov ah, 05h
    int 14h
    mov ax, 4C00h
    int 21h

; Waits until a byte has arrived; ends the program when the carrier goes.
wait_input:
    push ax
.look:
    mov ah, 03h
    xor dx, dx
    int 14h
    test al, 80h
    jz .lost
    test ah, 01h
    jz .look
    pop ax
    ret
.lost:
    mov ah, 05h
    int 14h
    mov ax, 4C01h
    int 21h

; A byte taken and dropped.
take_key:
    call wait_input
    mov ah, 02h
    xor dx, dx
    int 14h
    ret

; CX bytes at SI queued, waiting for room as needed.
send_block:
    push ax
    push cx
    push di
    mov di, si
.more:
    jcxz .done
    mov ah, 19h
    xor dx, dx
    int 14h
    add di, ax
    sub cx, ax
    jmp .more
.done:
    pop di
    pop cx
    pop ax
    ret

; The ASCIIZ text at SI.
send_text:
    push cx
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
    call send_block
    pop di
    pop cx
    ret

BUF_SIZE    equ 1024
msg_echo    db 'ECHO READY', 0
msg_source  db 'SOURCE READY', 0
msg_sink    db 'SINK READY', 0
msg_sunk    db 'SUNK', 0
mode        db 0
count       dd 0
buf:                            ; BUF_SIZE bytes past the program's end
