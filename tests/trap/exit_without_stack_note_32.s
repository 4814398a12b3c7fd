# A 32-bit x86 program that only exits 0, with no note on its stack's
# permissions: the kernel then runs it with readable memory executable
# (READ_IMPLIES_EXEC), as it does for old 32-bit programs.
    .globl _start
    .text
_start:
    mov $1, %eax        # exit
    xor %ebx, %ebx
    int $0x80
