# Where KESTIMAR.COM starts: DOS loads the file at offset 0x100 of one
# segment, CS = DS = ES = SS, SP at the top of it. Everything up to the
# processor check is 8086 code, so that an 8086, 80186 or 80286 gets as far
# as the complaint and no further; the C++ code after it uses the 80386's
# 32-bit registers.
        .code16
        .section .startup, "ax", @progbits
        .globl  _start
_start:
        # The FLAGS test. An 8086 or 80186 keeps bits 12 to 15 set whatever
        # is written there; an 80286 in real mode keeps them clear.
        pushf
        pop     %ax
        mov     %ax, %cx                # the flags as they were
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      not_an_80386
        mov     %cx, %ax
        or      $0xF000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        push    %cx
        popf
        test    $0xF000, %ax
        jz      not_an_80386

        # The compiled code addresses its stack through ESP: its upper half
        # must be 0.
        movzwl  %sp, %esp
        cld
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep stosb
        calll   kestimar_main           # never returns: it ends with function 4Ch

not_an_80386:
        mov     $0x40, %ah              # write to a handle
        mov     $2, %bx                 # standard error
        mov     $needs_80386_end - needs_80386, %cx
        mov     $needs_80386, %dx
        int     $0x21
        mov     $0x4C01, %ax            # end with status 1
        int     $0x21

        .section .rodata
needs_80386:
        .ascii  "kestimar: needs an 80386 or later\r\n"
needs_80386_end:
