// The C library functions the compiler calls on its own (filling and searching
// a block of bytes), as the 80386's string instructions. There is no C library
// under KESTIMAR.COM. They are written as instructions rather than loops so
// that the compiler cannot turn a loop back into a call to the very function.
#include <cstddef>

extern "C" {

void* memset(void* destination, int value, std::size_t count)
{
    void* next = destination;
    asm volatile("rep stosb" : "+D"(next), "+c"(count) : "a"(value) : "memory");
    return destination;
}

void* memcpy(void* destination, const void* source, std::size_t count)
{
    void* next = destination;
    asm volatile("rep movsb" : "+D"(next), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

void* memchr(const void* bytes, int value, std::size_t count)
{
    if (count == 0) {
        return nullptr;
    }
    // REPNE SCASB stops one past the byte found; ZF tells found from ran out.
    char* after = static_cast<char*>(const_cast<void*>(bytes));
    bool found = false;
    asm("repne scasb" : "+D"(after), "+c"(count), "=@ccz"(found) : "a"(value) : "memory");
    return found ? after - 1 : nullptr;
}
}
