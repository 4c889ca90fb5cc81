; COUNTER.COM - a test door for doors on several nodes sharing one file:
; c:\count.dat (a 32-bit counter, named in lower case on purpose) in the
; door's own directory, which every node's C: is.
;
;   COUNTER     says COUNTER READY, waits for a key, then 300 times: locks
;               the counter's four bytes (a lock violation is retried at
;               once, and counted), reads it, adds one, writes it back,
;               unlocks; then says COUNTED n RETRIES n FAILURES n, where a
;               failure is any other error (the door stops at the first)
;   COUNTER H   locks the counter, says HOLDING and keeps it until hung up
;   COUNTER T   on each key tries the lock: FREE (and unlocks) or BUSY;
;               Q quits
;
; It talks to COM1 through the FOSSIL driver.
cpu 386
org 100h

ROUNDS      equ 300
HOLD_LOOPS  equ 30000           ; work while the lock is held, so that the
                                ; two nodes meet at the lock

start:
    mov ah, 04h
    xor dx, dx
    int 14h
    mov ax, 3D42h               ; read and write, deny none
    mov dx, file_name
    int 21h
    jc open_failed
    mov [handle], ax

    mov si, 81h
.blank:
    lodsb
    cmp al, ' '
    je .blank
    and al, 0DFh
    cmp al, 'H'
    je hold
    cmp al, 'T'
    je try

count:
    mov si, msg_ready
    call send_text
    call wait_key
    mov cx, ROUNDS
.round:
    push cx
.lock:
    mov ax, 5C00h
    call region
    jnc .locked
    cmp ax, 21h
    jne .failed
    inc dword [retries]
    jmp .lock
.locked:
    mov ax, 4200h
    mov bx, [handle]
    xor cx, cx
    xor dx, dx
    int 21h
    jc .failed
    mov ah, 3Fh
    mov bx, [handle]
    mov cx, 4
    mov dx, value
    int 21h
    jc .failed
    cmp ax, 4
    je .read
    mov dword [value], 0        ; a new file
.read:
    inc dword [value]
    mov ax, 4200h
    mov bx, [handle]
    xor cx, cx
    xor dx, dx
    int 21h
    jc .failed
    mov ah, 40h
    mov bx, [handle]
    mov cx, 4
    mov dx, value
    int 21h
    jc .failed
    mov cx, HOLD_LOOPS
.work:
    loop .work
    mov ax, 5C01h
    call region
    jc .failed
    inc dword [counted]
    pop cx
    loop .round
    jmp .report
.failed:
    pop cx
    inc dword [failures]
    mov [error], ax
.report:
    mov si, msg_counted
    call send_text
    mov eax, [counted]
    call send_number
    mov si, msg_retries
    call send_text
    mov eax, [retries]
    call send_number
    mov si, msg_failures
    call send_text
    mov eax, [failures]
    call send_number
    mov si, msg_error
    call send_text
    movzx eax, word [error]
    call send_number
    mov si, msg_end
    call send_text
    jmp quit

hold:
    mov ax, 5C00h
    call region
    jc open_failed
    mov si, msg_holding
    call send_text
.forever:
    call wait_key
    jmp .forever

try:
    mov si, msg_trying
    call send_text
.key:
    call wait_key
    cmp al, 'Q'
    je quit
    mov ax, 5C00h
    call region
    jc .busy
    mov ax, 5C01h
    call region
    mov si, msg_free
    call send_text
    jmp .key
.busy:
    mov si, msg_busy
    call send_text
    jmp .key

open_failed:
    mov si, msg_no_file
    call send_text
quit:
    mov ah, 08h                 ; what was sent leaves first
    xor dx, dx
    int 14h
    mov ax, 4C00h
    int 21h

; 5Ch (AX as given) on the counter's four bytes.
region:
    mov bx, [handle]
    xor cx, cx
    xor dx, dx
    xor si, si
    mov di, 4
    int 21h
    ret

; A key from the line in AL.
wait_key:
    mov ah, 02h
    xor dx, dx
    int 14h
    ret

; The ASCIIZ text at SI to the line.
send_text:
    push ax
    push dx
    push si
.next:
    lodsb
    test al, al
    jz .done
    mov ah, 01h
    xor dx, dx
    int 14h
    jmp .next
.done:
    pop si
    pop dx
    pop ax
    ret

; EAX in decimal to the line.
send_number:
    pushad
    mov ebx, 10
    xor cx, cx
.digit:
    xor edx, edx
    div ebx
    push dx
    inc cx
    test eax, eax
    jnz .digit
.out:
    pop ax
    add al, '0'
    mov ah, 01h
    xor dx, dx
    int 14h
    loop .out
    popad
    ret

file_name   db 'c:\count.dat', 0
msg_ready   db 'COUNTER READY', 13, 10, 0
msg_counted db 'COUNTED ', 0
msg_retries db ' RETRIES ', 0
msg_failures db ' FAILURES ', 0
msg_error   db ' ERROR ', 0
msg_end     db 13, 10, 0
msg_holding db 'HOLDING', 13, 10, 0
msg_trying  db 'TRYING', 13, 10, 0
msg_free    db 'FREE', 13, 10, 0
msg_busy    db 'BUSY', 13, 10, 0
msg_no_file db 'NO COUNTER FILE', 13, 10, 0

align 4
handle      dw 0
error       dw 0
value       dd 0
counted     dd 0
retries     dd 0
failures    dd 0
