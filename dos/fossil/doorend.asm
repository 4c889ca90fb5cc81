; DOOREND.COM - run right after a door: waits until what the door sent has
; left COM1, then writes the door's exit code and how it ended (two bytes:
; the code, then 0 for a normal end, 3 when the program before this one
; stayed resident, as the FOSSIL driver does: the door never ran) to the
; file named on its command line, so that the program that started the
; emulator can tell how the door ended.
;
;   DOOREND FILE
;
; Build: nasm -f bin -I dos/include/ -o DOOREND.COM dos/fossil/doorend.asm
cpu 386
org 100h

%include "uart.inc"

RING_TICKS  equ 55              ; about three seconds for a FOSSIL's ring
LINE_TICKS  equ 4               ; and the emulator's own buffers after it

start:
    mov ah, 4Dh                 ; the exit code of the program before
    int 21h
    mov [code], ax

    ; A FOSSIL driver's output ring first, when one is resident.
    mov ax, 3514h
    int 21h
    cmp word [es:bx + 6], 1954h
    jne .uart
    call ticks
    mov [since], ax
.ring:
    mov ah, 03h
    xor dx, dx
    int 14h
    test ah, 40h
    jnz .uart
    call ticks
    sub ax, [since]
    cmp ax, RING_TICKS
    jb .ring

.uart:
    call ticks
    mov [since], ax
    mov dx, UART_LSR
.transmitter:
    in al, dx
    test al, LSR_TEMT
    jnz .settle
    call ticks
    sub ax, [since]
    cmp ax, RING_TICKS
    jb .transmitter

    ; A few ticks for the bytes to leave the emulated line.
.settle:
    call ticks
    mov [since], ax
.wait:
    sti
    hlt
    call ticks
    sub ax, [since]
    cmp ax, LINE_TICKS
    jb .wait

    ; The file named on the command line.
    mov si, 81h
.blank:
    lodsb
    cmp al, ' '
    je .blank
    cmp al, 0Dh
    je .usage
    lea dx, [si - 1]
.name:
    lodsb
    cmp al, ' '
    je .named
    cmp al, 0Dh
    jne .name
.named:
    mov byte [si - 1], 0
    mov ah, 3Ch
    xor cx, cx
    int 21h
    jc .failed
    mov bx, ax
    mov ah, 40h
    mov cx, 2
    mov dx, code
    int 21h
    mov ah, 3Eh
    int 21h
    mov al, [code]
    mov ah, 4Ch
    int 21h
.usage:
.failed:
    mov ax, 4CFFh
    int 21h

; AX = the BIOS tick count's low word.
ticks:
    push es
    xor ax, ax
    mov es, ax
    mov ax, [es:BIOS_TICKS]
    pop es
    ret

code    db 0                    ; the exit code
how     db 0                    ; how the program ended (function 4Dh's AH)
since   dw 0
