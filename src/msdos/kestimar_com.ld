/* KESTIMAR.COM: one segment, the file loaded at offset 0x100, the start-up
   first, its complaints beside it. The image is code and constant data;
   .bss lies after it and is cleared by the start-up. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .startup : {
        KEEP(*(.startup))
    }
    /* The start-up's complaints, beside it: far below any SP that DOS gives,
       out of reach of what DOS and the interrupts write below SP. */
    .startup_rodata : {
        KEEP(*(.startup_rodata))
    }
    /* The constant data before the code: the padding its alignment asks
       for then depends on the start-up's size alone. */
    .rodata : {
        *(.rodata .rodata.*)
        /* The start-up calls no constructors: a static initialiser would
           never run, so one fails the link. */
        __static_initialisers_start = .;
        KEEP(*(.init_array .init_array.* .ctors .ctors.* .preinit_array))
        __static_initialisers_end = .;
    }
    .text : {
        *(.text .text.*)
    }
    .data : {
        *(.data .data.*)
    }
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    }
    /DISCARD/ : {
        *(.eh_frame .eh_frame_hdr .comment .note .note.* .gnu.* .fini_array .fini_array.* .dtors .dtors.*)
    }
}

ASSERT(__static_initialisers_end == __static_initialisers_start,
       "KESTIMAR.COM has a static initialiser, and nothing would run it")
/* DOS puts the stack at the top of what it gives the program. The start-up
   refuses to run with SP below __memory_needed: the end of the program and
   room for the stack below SP. The program's own stack goes 318 bytes deep
   at most (the complaint on DOS 1, measured under kestimar-com); DOS writes
   over 24 bytes more below SP at each call (the interrupt's frame and the
   registers MS-DOS saves), and the rest is for what the BIOS and any
   resident program push for the hardware interrupts that come meanwhile. */
__program_stack = 640;
__memory_needed = ALIGN(__bss_end, 16) + __program_stack;
/* The same need in the paragraphs of the prefix's word at offset 2: DOS puts
   SP 2 below the top of the memory it gives, which must then reach
   __memory_needed + 2. */
__memory_paragraphs = (__memory_needed + 2 + 15) / 16;
