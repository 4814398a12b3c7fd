// Must not link as a .COM image: `reading` needs code to run before
// kestimar_main, and the start-up runs none.
int read_once()
{
    volatile int source = 1;
    return source;
}

const int reading = read_once();

extern "C" [[noreturn]] void kestimar_main()
{
    asm volatile("int $0x21" : : "a"(0x4C00 | reading));
    __builtin_unreachable();
}
