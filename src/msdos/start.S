# Where KESTIMAR.COM starts: DOS loads the file at offset 0x100 of one
# segment, CS = DS = ES = SS, SP at the top of what it gave the program, and
# promises nothing about the other registers. Everything up to the processor
# check is 8086 code, so that any processor under any DOS gets as far as a
# complaint and no further; the C++ code after it uses the 80386's 32-bit
# registers.
        .code16
        .section .startup, "ax", @progbits
        .globl  _start
_start:
        cld
        # The DOS version, in DL for the whole start-up. DOS 1 has no function
        # 30h and answers AL = 0; it has no handles and no 4Ch either.
        mov     $0x3000, %ax
        int     $0x21
        mov     %al, %dl

        # The FLAGS test. An 8086 or 80186 keeps bits 12 to 15 set whatever
        # is written there; an 80286 in real mode keeps them clear.
        mov     $needs_80386, %si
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
        je      complain
        mov     %cx, %ax
        or      $0xF000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        push    %cx
        popf
        test    $0xF000, %ax
        jz      complain

        # The stack grows down from SP towards the end of the program; below
        # __memory_needed the two would meet (the linker script says why).
        # Some DOS start every .COM with SP at FFFEh whatever they gave it:
        # the prefix's word at offset 2, the segment past the memory given,
        # says the truth there.
        mov     $needs_memory, %si
        cmp     $__memory_needed, %sp
        jb      complain
        mov     2, %ax
        mov     %cs, %bx
        sub     %bx, %ax                # the paragraphs DOS gave, from the prefix on
        cmp     $__memory_paragraphs, %ax
        jb      complain

        # The compiled code addresses its stack through ESP: its upper half
        # must be 0.
        movzwl  %sp, %esp
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep stosb
        movzbl  %dl, %edx
        pushl   %edx                    # kestimar_main(dos_major_version)
        calll   kestimar_main           # never returns: it ends the program itself

# SI: a complaint, a length byte and then the text ending in "$". DOS 2.0 and
# later take it on standard error (handle 2) and end with errorlevel 1; DOS 1
# has neither, so it goes to standard output and the program ends through
# interrupt 20h.
complain:
        lodsb
        cbw
        mov     %ax, %cx
        cmp     $2, %dl
        mov     %si, %dx                # MOV leaves the flags as CMP set them
        jb      complain_on_dos_1
        mov     $0x40, %ah              # write to a handle
        mov     $2, %bx                 # standard error
        int     $0x21
        mov     $0x4C01, %ax            # end with errorlevel 1
        int     $0x21
complain_on_dos_1:
        mov     $0x09, %ah              # write up to the "$"
        int     $0x21
        int     $0x20

# The complaints lie beside the code that writes them, far below any SP that
# DOS gives: DOS, and every hardware interrupt meanwhile, writes on the stack
# below SP, which in the least memory reaches into the end of the program.
        .section .startup_rodata, "a", @progbits
needs_80386:
        .byte   needs_80386_end - needs_80386 - 1
        .ascii  "kestimar: needs an 80386 or later\r\n"
needs_80386_end:
        .ascii  "$"
needs_memory:
        .byte   needs_memory_end - needs_memory - 1
        .ascii  "kestimar: not enough memory\r\n"
needs_memory_end:
        .ascii  "$"

# Interrupt 21h for the C++ code, which keeps values in the 32-bit registers
# and reaches its stack frame through EBP and ESP. DOS keeps the 16-bit
# registers it does not answer in, and promises nothing about their upper
# halves: this keeps every one, whatever DOS does with them. AX and the flags
# are DOS's answer. The compiled code never uses FS or GS (a test checks),
# so what DOS leaves there does not matter.
        .text
        .globl  dos_call
dos_call:
        pushal
        int     $0x21
        movzwl  %sp, %esp               # SP is ours again; so is ESP's upper half, 0
        mov     %ax, 28(%esp)           # DOS's AX, for POPAL to give back in place of the caller's
        popal
        retw                            # called with CALLW: three bytes a call rather than six
