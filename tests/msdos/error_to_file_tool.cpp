// ERR2FILE.COM, for the tests in DOSBox, whose shell redirects standard
// output only: "ERR2FILE FILE PROGRAM" runs PROGRAM with its handle 2 on FILE
// (created afresh) and ends with PROGRAM's errorlevel; 255 when it cannot.
#include <array>
#include <cstdint>
#include <string_view>

#include "msdos/int21.hpp"

namespace {

using kestimar::int21::function;
using kestimar::int21::offset_of;

constexpr std::uint8_t cannot = 0xFF;
constexpr std::uint16_t carry_flag = 1;
constexpr std::uint16_t psp_command_tail = 0x80;

// The block function 4Bh takes: no environment of its own, an empty command
// tail and no file control blocks, all in this program's segment.
struct ExecBlock {
    std::uint16_t environment = 0;
    std::uint16_t tail_offset = 0;
    std::uint16_t tail_segment = 0;
    std::uint32_t first_fcb = 0;
    std::uint32_t second_fcb = 0;
};

// AX as DOS left it, or nothing when it set the carry flag.
bool call(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx, const char* dx, std::uint16_t& result)
{
    std::uint16_t flags = 0;
    asm volatile("int $0x21\n\tpushfw\n\tpop %w1"
                 : "+a"(ax), "=r"(flags)
                 : "b"(bx), "c"(cx), "d"(offset_of(dx))
                 : "cc", "memory");
    result = ax;
    return (flags & carry_flag) == 0;
}

std::uint16_t code_segment()
{
    std::uint16_t segment = 0;
    asm("mov %%cs, %w0" : "=r"(segment));
    return segment;
}

// Function 4Bh, subfunction 0. DOS keeps no register but CS and IP across
// the child's run: everything else is saved here and put back.
bool execute(const char* program, ExecBlock& block)
{
    std::uint16_t ax = function(0x4B);
    std::uint16_t bx = offset_of(&block);
    std::uint16_t dx = offset_of(program);
    asm volatile("push %%ebp\n\t"
                 "pushw %%ds\n\t"
                 "int $0x21\n\t"
                 "pushfw\n\t"
                 "pop %%ax\n\t"
                 "popw %%ds\n\t"
                 "pop %%ebp\n\t"
                 "pushw %%ds\n\t"
                 "popw %%es"
                 : "+a"(ax), "+b"(bx), "+d"(dx)
                 :
                 : "ecx", "esi", "edi", "cc", "memory");
    return (ax & carry_flag) == 0;
}

// The command tail's two words, each ended by a zero in place of the space after it.
std::array<char*, 2> two_words(char* tail, std::size_t length)
{
    std::array<char*, 2> words{};
    std::size_t word = 0;
    for (std::size_t index = 0; index < length && word < words.size(); ++index) {
        if (tail[index] == ' ') {
            tail[index] = '\0';
        } else if (index == 0 || tail[index - 1] == '\0') {
            words[word++] = &tail[index];
        }
    }
    tail[length] = '\0';
    return words;
}

std::uint8_t run()
{
    // The prefix lies at offset 0 of the segment; the compiler must not take
    // that for a null pointer.
    char* tail = nullptr;
    asm("" : "=r"(tail) : "0"(psp_command_tail));
    const auto words = two_words(tail + 1, static_cast<std::uint8_t>(tail[0]));
    if (words[1] == nullptr) {
        return cannot;
    }
    std::uint16_t result = 0;
    // Keep this program's one segment and give the rest to the child.
    constexpr std::uint16_t paragraphs_kept = 0x1000;
    asm volatile("int $0x21" : "=a"(result) : "a"(function(0x4A)), "b"(paragraphs_kept) : "cc", "memory");
    if (!call(function(0x3C), 0, 0, words[0], result)) {
        return cannot;
    }
    const std::uint16_t file = result;
    constexpr std::uint16_t standard_error = 2;
    if (!call(function(0x46), file, standard_error, nullptr, result) ||
        !call(function(0x3E), file, 0, nullptr, result)) {
        return cannot;
    }
    static constexpr std::array<char, 2> empty_tail{0, '\r'};
    ExecBlock block;
    block.tail_offset = offset_of(empty_tail.data());
    block.tail_segment = code_segment();
    if (!execute(words[1], block)) {
        return cannot;
    }
    call(function(0x4D), 0, 0, nullptr, result);
    return static_cast<std::uint8_t>(result);
}

} // namespace

extern "C" [[noreturn]] void kestimar_main()
{
    kestimar::int21::terminate(run());
}
