; CVSHARE.COM - resident file sharing for a door that shares its files
; with the doors on other nodes: region locks (interrupt 21h 5Ch), the
; deny modes of an open, and the installation check of interrupt 2Fh
; AX=1000h, which answers "installed" (AL = FFh).
;
;   CVSHARE X           stays resident; X is the drive that holds the two
;                       ends of the channel to dosdoor, X:\SHARE.ASK
;                       (questions) and X:\SHARE.ANS (answers)
;
; The emulator's DOS keeps the files; this program watches the calls that
; open, duplicate and close them and asks dosdoor, which holds the real
; locks on the host's files, over the channel: each question is a small
; record, each answer a word (0, or the DOS error to give the door).
;
;   question: op, mode, file, 0, psp (word), offset (dword), length
;             (dword), name length, name
;     'H' the file (DOS's file number) was opened with mode; name = its
;         full DOS name           -> 0, or 20h: the open is refused
;     'P' may name be created or truncated -> 0, or 20h
;     'C' the file was closed     'D' it was duplicated
;     'L' lock, 'U' unlock offset/length -> 0, 21h or 24h
;     'T' the program psp ends (its files and locks go)
;
; What a door writes reaches the host file at once, and what it reads is
; read from the host file afresh, so that the nodes see each other's
; records the moment the writer unlocks them.
;
; Build: nasm -f bin -o CVSHARE.COM dos/share/cvshare.asm
cpu 386
org 100h

HEADER      equ 15              ; a question's size before its name
NAME_MAX    equ 128

start:
    jmp install

; ---------------------------------------------------------------- resident

align 4
old21       dd 0
old2f       dd 0
old20       dd 0
own_psp     dw 0                ; ours: the channel's handles are in it
ask_handle  dw 0
ans_handle  dw 0
answer      dw 0
caller_psp  dw 0
saved_ax    dw 0
saved_cx    dw 0
position    dd 0

; The question being built.
q_op        db 0
q_mode      db 0
q_file      db 0
            db 0
q_psp       dw 0
q_offset    dd 0
q_length    dd 0
q_name_len  db 0
q_name      times NAME_MAX db 0

; Calls DOS as it was before us.
%macro DOS 0
    pushf
    call far [cs:old21]
%endmacro

; Sets or clears the caller's carry flag: at [bp + 6] once the entry has
; done push bp / mov bp, sp.
%macro CARRY_FROM_DOS 0
    jc %%set
    and word [bp + 6], ~1
    jmp %%done
%%set:
    or word [bp + 6], 1
%%done:
%endmacro

int2f:
    cmp ax, 1000h
    jne .chain
    mov al, 0FFh                ; file sharing is installed
    iret
.chain:
    jmp far [cs:old2f]

int20:
    push ax
    mov byte [cs:q_op], 'T'
    call ask_ending
    pop ax
    jmp far [cs:old20]

int21:
    cmp ah, 5Ch
    je lock_call
    cmp ah, 3Dh
    je open_call
    cmp ah, 3Ch
    je create_call
    cmp ah, 5Bh
    je create_call
    cmp ah, 6Ch
    je extended_open_call
    cmp ah, 3Eh
    je close_call
    cmp ah, 45h
    je dup_call
    cmp ah, 46h
    je force_dup_call
    cmp ah, 3Fh
    je read_call
    cmp ah, 40h
    je write_call
    cmp ah, 4Ch
    je end_call
    test ah, ah
    je end_call
    jmp far [cs:old21]

; ---- 4Ch, 00h: the program ends
end_call:
    push ax
    mov byte [cs:q_op], 'T'
    call ask_ending
    pop ax
    jmp far [cs:old21]

; Asks 'T' for the current program.
ask_ending:
    push bx
    mov ah, 51h
    DOS
    mov [cs:q_psp], bx
    mov byte [cs:q_name_len], 0
    call ask
    pop bx
    ret

; ---- 5Ch: AL = 0 lock, 1 unlock; BX the handle, CX:DX the offset, SI:DI
; the length
lock_call:
    push bp
    mov bp, sp
    sti
    cmp al, 1
    ja .bad_function
    push bx
    call file_of                ; AL kept
    jc .bad_handle
    mov [cs:q_file], bl
    pop bx
    mov byte [cs:q_op], 'L'
    test al, al
    jz .op
    mov byte [cs:q_op], 'U'
.op:
    mov [cs:q_offset], dx
    mov [cs:q_offset + 2], cx
    mov [cs:q_length], di
    mov [cs:q_length + 2], si
    mov byte [cs:q_name_len], 0
    call ask
    test ax, ax
    jnz .refused
    and word [bp + 6], ~1
    pop bp
    iret
.bad_handle:
    pop bx
    mov ax, 6
    jmp .refused
.bad_function:
    mov ax, 1
.refused:
    or word [bp + 6], 1
    pop bp
    iret

; ---- 3Dh: open DS:DX with mode AL
open_call:
    push bp
    mov bp, sp
    sti
    mov [cs:q_mode], al
    push si
    mov si, dx
    call true_name
    pop si
    DOS
    jc .done                    ; DOS's own error
    call tell_opened
.done:
    CARRY_FROM_DOS
    pop bp
    iret

; ---- 3Ch, 5Bh: create DS:DX (read and write, no deny mode); 3Ch empties
; a file that is there, 5Bh refuses it
create_call:
    push bp
    mov bp, sp
    sti
    mov byte [cs:q_mode], 02h
    push si
    mov si, dx
    call true_name
    pop si
    cmp ah, 5Bh
    je .create
    call may_create
    jc .done
.create:
    DOS
    jc .done
    call tell_opened
.done:
    CARRY_FROM_DOS
    pop bp
    iret

; ---- 6Ch: open DS:SI, mode BL, action DL
extended_open_call:
    push bp
    mov bp, sp
    sti
    mov [cs:q_mode], bl
    call true_name
    mov [cs:saved_ax], ax
    mov al, dl
    and al, 0Fh
    cmp al, 2                   ; an existing file is replaced
    mov ax, [cs:saved_ax]
    jne .open
    call may_create
    jc .done
.open:
    DOS
    jc .done
    mov [cs:saved_cx], cx       ; the action taken
    call tell_opened
    mov cx, [cs:saved_cx]
.done:
    CARRY_FROM_DOS
    pop bp
    iret

; The full DOS name of DS:SI into q_name (empty when DOS cannot say).
; Every register kept.
true_name:
    pusha
    push es
    push cs
    pop es
    mov di, q_name
    mov byte [cs:q_name_len], 0
    mov ah, 60h
    DOS
    jc .done
    mov di, q_name
    xor cx, cx
.count:
    cmp byte [cs:di], 0
    je .counted
    inc di
    inc cx
    cmp cx, NAME_MAX
    jb .count
    xor cx, cx                  ; no end: no name
.counted:
    mov [cs:q_name_len], cl
.done:
    pop es
    popa
    ret

; 'P' for the name in q_name: CF and AX = the error when dosdoor refuses
; it; every other register kept.
may_create:
    mov [cs:saved_ax], ax
    mov byte [cs:q_op], 'P'
    call ask
    test ax, ax
    jnz .refused
    mov ax, [cs:saved_ax]
    clc
    ret
.refused:
    stc
    ret

; DOS opened handle AX: 'H' for it. CF and AX = the error when dosdoor
; refuses the open (the handle is closed again), else AX = the handle.
tell_opened:
    push bx
    mov [cs:saved_ax], ax
    mov bx, ax
    call file_of
    jc .kept                    ; no file behind it: nothing to share
    mov [cs:q_file], bl
    mov byte [cs:q_op], 'H'
    push bx
    mov ah, 51h
    DOS
    mov [cs:q_psp], bx
    pop bx
    call ask
    test ax, ax
    jz .kept
    push ax
    mov bx, [cs:saved_ax]
    mov ah, 3Eh
    DOS
    pop ax
    pop bx
    stc
    ret
.kept:
    mov ax, [cs:saved_ax]
    pop bx
    clc
    ret

; ---- 3Eh: close handle BX
close_call:
    push bp
    mov bp, sp
    sti
    push bx
    call file_of
    mov [cs:q_file], bl
    pop bx
    jc .unknown
    DOS
    jc .done
    mov [cs:saved_ax], ax
    mov byte [cs:q_op], 'C'
    mov byte [cs:q_name_len], 0
    call ask
    mov ax, [cs:saved_ax]
    clc
    jmp .done
.unknown:
    DOS
.done:
    CARRY_FROM_DOS
    pop bp
    iret

; ---- 45h: duplicate handle BX
dup_call:
    push bp
    mov bp, sp
    sti
    DOS
    jc .done
    call tell_duplicated
.done:
    CARRY_FROM_DOS
    pop bp
    iret

; ---- 46h: handle CX made a copy of BX (CX closed first when open)
force_dup_call:
    push bp
    mov bp, sp
    sti
    push bx
    mov bx, cx
    call file_of
    mov [cs:q_file], bl
    pop bx
    pushf                       ; CF: CX was not open
    DOS
    jc .failed
    popf
    mov [cs:saved_ax], ax
    jc .copy
    mov byte [cs:q_op], 'C'
    mov byte [cs:q_name_len], 0
    call ask
.copy:
    mov ax, cx
    call tell_duplicated
    mov ax, [cs:saved_ax]
    clc
    jmp .done
.failed:
    popf
    stc
.done:
    CARRY_FROM_DOS
    pop bp
    iret

; Handle AX is a new copy of a file: 'D' for it. Every register kept.
tell_duplicated:
    pusha
    mov bx, ax
    call file_of
    jc .done
    mov [cs:q_file], bl
    mov byte [cs:q_op], 'D'
    mov byte [cs:q_name_len], 0
    call ask
.done:
    popa
    ret

; ---- 3Fh: read from handle BX; the host file is read afresh
read_call:
    call refresh
    jmp far [cs:old21]

; ---- 40h: write to handle BX; what is written reaches the host file now
write_call:
    push bp
    mov bp, sp
    sti
    DOS
    jc .done
    push ax
    push cx
    push dx
    mov ax, 4201h               ; where it is: DOS's buffer goes to the file
    xor cx, cx
    xor dx, dx
    DOS
    pop dx
    pop cx
    pop ax
    clc
.done:
    CARRY_FROM_DOS
    pop bp
    iret

; Handle BX's buffered bytes dropped: a seek far away and back makes DOS
; read the host file anew. Every register and flag kept.
refresh:
    pushf
    pusha
    mov ax, 4201h
    xor cx, cx
    xor dx, dx
    DOS
    jc .done
    mov [cs:position], ax
    mov [cs:position + 2], dx
    mov ax, 4200h
    mov cx, 7FFFh
    mov dx, 0FFFFh
    DOS
    mov ax, 4200h
    mov dx, [cs:position]
    mov cx, [cs:position + 2]
    DOS
.done:
    popa
    popf
    ret

; DOS's file number of handle BX in the current program's handle table
; into BL; CF when the handle is not open. Every other register kept.
file_of:
    push ax
    push es
    push di
    push bx
    mov ah, 51h
    DOS
    mov es, bx
    pop bx
    cmp bx, [es:32h]            ; the table's size
    jae .none
    les di, [es:34h]            ; the table
    mov bl, [es:di + bx]
    cmp bl, 0FFh
    je .none
    xor bh, bh
    clc
    jmp .done
.none:
    stc
.done:
    pop di
    pop es
    pop ax
    ret

; Sends the question (q_op ... q_name) and waits for the answer: AX. The
; channel's handles are ours, so our program is the current one meanwhile.
; Every other register kept. When the channel fails the answer is 0.
ask:
    push bx
    push cx
    push dx
    push ds
    push cs
    pop ds
    mov word [answer], 0
    mov ah, 51h
    DOS
    mov [caller_psp], bx
    mov ah, 50h
    mov bx, [own_psp]
    DOS
    mov ah, 40h
    mov bx, [ask_handle]
    xor ch, ch
    mov cl, [q_name_len]
    add cx, HEADER
    mov dx, q_op
    DOS
    mov ax, 4201h               ; out of DOS's buffer into the channel
    mov bx, [ask_handle]
    xor cx, cx
    xor dx, dx
    DOS
    mov ah, 3Fh
    mov bx, [ans_handle]
    mov cx, 2
    mov dx, answer
    DOS
    mov ah, 50h
    mov bx, [caller_psp]
    DOS
    mov ax, [answer]
    pop ds
    pop dx
    pop cx
    pop bx
    ret

resident_end:

; ---------------------------------------------------------------- install

install:
    mov ax, 1000h               ; already there?
    int 2Fh
    cmp al, 0FFh
    jne .fresh
    mov dx, msg_already
    jmp .fail
.fresh:
    mov si, 81h
.blank:
    lodsb
    cmp al, ' '
    je .blank
    cmp al, 0Dh
    je .usage
    and al, 0DFh
    cmp al, 'A'
    jb .usage
    cmp al, 'Z'
    ja .usage
    mov [ask_name], al
    mov [ans_name], al
    mov ax, 3D02h
    mov dx, ask_name
    int 21h
    jc .no_channel
    mov [ask_handle], ax
    mov ax, 3D00h
    mov dx, ans_name
    int 21h
    jc .no_channel
    mov [ans_handle], ax
    mov ah, 51h
    int 21h
    mov [own_psp], bx

    mov ax, 3521h
    int 21h
    mov [old21], bx
    mov [old21 + 2], es
    mov ax, 352Fh
    int 21h
    mov [old2f], bx
    mov [old2f + 2], es
    mov ax, 3520h
    int 21h
    mov [old20], bx
    mov [old20 + 2], es
    mov ax, 2521h
    mov dx, int21
    int 21h
    mov ax, 252Fh
    mov dx, int2f
    int 21h
    mov ax, 2520h
    mov dx, int20
    int 21h

    mov es, [2Ch]               ; the environment is not needed resident
    mov ah, 49h
    int 21h
    mov dx, msg_loaded
    mov ah, 09h
    int 21h
    mov dx, (resident_end - start + 100h + 15) / 16
    mov ax, 3100h
    int 21h

.usage:
    mov dx, msg_usage
    jmp .fail
.no_channel:
    mov dx, msg_no_channel
.fail:
    mov ah, 09h
    int 21h
    mov ax, 4C01h
    int 21h

ask_name    db 'X:\SHARE.ASK', 0
ans_name    db 'X:\SHARE.ANS', 0
msg_loaded  db 'Corvane file sharing resident', 13, 10, '$'
msg_already db 'File sharing is already resident', 13, 10, '$'
msg_usage   db 'Usage: CVSHARE DRIVE', 13, 10, '$'
msg_no_channel db 'CVSHARE: no channel to dosdoor', 13, 10, '$'
