// DOSCLOCK.COM, for the tests in DOSBox, whose shell has no DATE or TIME
// command: writes DOS's date and time (functions 2Ah and 2Ch) on standard
// output as "date YYYY MM DD" and "time HH MM SS", each line ended by CR LF.
#include <array>
#include <cstdint>
#include <string_view>

#include "msdos/int21.hpp"

namespace {

void write_text(std::string_view text)
{
    for (const char character : text) {
        kestimar::int21::write_character(character);
    }
}

void write_number(unsigned value, unsigned digits)
{
    std::array<char, 4> text{};
    for (unsigned index = digits; index-- > 0; value /= 10) {
        text[index] = static_cast<char>('0' + value % 10);
    }
    write_text({text.data(), digits});
}

} // namespace

extern "C" [[noreturn]] void kestimar_main()
{
    using kestimar::int21::function;
    std::uint16_t year = 0;
    std::uint16_t month_day = 0;
    std::uint16_t ax = function(0x2A);
    asm volatile("int $0x21" : "+a"(ax), "=c"(year), "=d"(month_day) : : "cc");
    std::uint16_t hours_minutes = 0;
    std::uint16_t seconds_hundredths = 0;
    ax = function(0x2C);
    asm volatile("int $0x21" : "+a"(ax), "=c"(hours_minutes), "=d"(seconds_hundredths) : : "cc");

    write_text("date ");
    write_number(year, 4);
    write_text(" ");
    write_number(month_day >> 8U, 2);
    write_text(" ");
    write_number(month_day & 0xFFU, 2);
    write_text("\r\ntime ");
    write_number(hours_minutes >> 8U, 2);
    write_text(" ");
    write_number(hours_minutes & 0xFFU, 2);
    write_text(" ");
    write_number(seconds_hundredths >> 8U, 2);
    write_text("\r\n");
    kestimar::int21::terminate(0);
}
