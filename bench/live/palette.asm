; The peer of the live benchmark: a DOS program doing what the intro's frame
; loop asks of the display, and no more. Mode 0x13, then at every refresh: wait
; for the vertical retrace on port 0x3DA, write all 768 DAC bytes (a ramp that
; moves by one step a frame); until a key, then text mode and exit.
; nasm -f bin -o palette.com palette.asm
        org 0x100

        mov ax, 0x0013
        int 0x10
        xor bx, bx              ; frame number
frame:
        mov dx, 0x3DA
.in_retrace:                    ; the end of the last retrace, then the next
        in al, dx
        test al, 8
        jnz .in_retrace
.before_retrace:
        in al, dx
        test al, 8
        jz .before_retrace
        mov dx, 0x3C8
        xor al, al
        out dx, al              ; from entry 0
        inc dx
        mov cx, 768
.component:
        mov al, cl
        add al, bl
        and al, 63
        out dx, al
        loop .component
        inc bx
        mov ah, 1               ; a key waiting?
        int 0x16
        jz frame
        xor ah, ah
        int 0x16
        mov ax, 0x0003
        int 0x10
        ret
