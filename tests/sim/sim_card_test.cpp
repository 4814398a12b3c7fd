// The simulated card, driven only through its ports, as the program would.
#include <gtest/gtest.h>

#include "sim/sim_card.hpp"

namespace kestimar {
namespace {

// An empty base means that no card is fitted. The digits are pairs of tens and units, in the order
// month, day, year, seconds, minutes, hours. Nearly all neighbouring digits differ, so a swapped
// register shows.
CardSettings settings_at(std::optional<std::uint16_t> base, std::uint16_t layout, std::uint8_t upper = 0)
{
    CardSettings settings;
    settings.base = base;
    settings.layout = layout;
    settings.upper_nibble = upper;
    // 12-31-99 23:59:58
    settings.digits = {{{1, 2}, {3, 1}, {9, 9}, {5, 8}, {5, 9}, {2, 3}}};
    return settings;
}

// Both layouts put units below tens and agree on registers 0 to 5. Layout 1 goes on with the day
// at 6 and leaves 12 at zero; layout 0 leaves 6 at zero and has everything after it one register
// higher.
TEST(SimCard, HoldsTheDigitsWhereItsLayoutPutsThem)
{
    struct Case {
        std::uint16_t base;
        std::uint16_t layout;
        std::array<std::uint8_t, 13> registers; // 0 to 12 in order
    };
    for (const Case& test : {Case{0x2C0, 1, {8, 5, 9, 5, 3, 2, 1, 3, 2, 1, 9, 9, 0}},
                             Case{0x340, 0, {8, 5, 9, 5, 3, 2, 0, 1, 3, 2, 1, 9, 9}}}) {
        SimCard card{settings_at(test.base, test.layout, 0xC)};
        for (std::size_t index = 0; index < test.registers.size(); ++index) {
            // The upper nibble comes back on every register, the unused one included: register 0
            // holds 8 and reads 0xC8.
            EXPECT_EQ(card.in(static_cast<std::uint16_t>(test.base + index)), 0xC0 | test.registers[index])
                << "register " << index << " of layout " << test.layout;
        }
    }
}

// The ports lie just below, inside and just above each address range. For a base of 0x2C0, 0x2BF
// and 0x2D0 are outside and 0x2C4 is inside.
TEST(SimCard, AnswersOnlyAtItsOwnSixteenPorts)
{
    for (const std::optional<std::uint16_t> base : {std::optional<std::uint16_t>{0x2C0}, {0x340}, {}}) {
        SimCard card{settings_at(base, 1)};
        for (const int port : {0x2BF, 0x2C4, 0x2D0, 0x33F, 0x344, 0x350}) {
            const bool on_card = base && port >= *base && port < *base + 16;
            card.out(static_cast<std::uint16_t>(port), 0x03);
            // 0xFF is what an unanswered port reads. The 3 written just before makes sure that a
            // port on the card gives something else.
            EXPECT_EQ(card.in(static_cast<std::uint16_t>(port)) == 0xFF, !on_card)
                << std::hex << "port 0x" << port;
        }
    }
}

TEST(SimCard, DigitRegistersReadBackTheLowNibbleWritten)
{
    SimCard card{settings_at(0x2C0, 1, 0x7)};
    const std::uint8_t saved = card.in(0x2C4);
    for (std::uint8_t value = 0; value < 16; ++value) {
        // The written upper nibble is dropped and the card's own appears in its place: 0xA5 goes
        // out and 0x75 comes back.
        card.out(0x2C4, static_cast<std::uint8_t>(0xA0 | value));
        EXPECT_EQ(card.in(0x2C4), 0x70 | value);
    }
    card.out(0x2C4, saved);
    EXPECT_EQ(card.in(0x2C4), saved);
}

TEST(SimCard, RegisterNineTellsTheLayoutAndKeepsItsDigit)
{
    // Register 9 is month tens on a layout 1 card, which takes the 1, and
    // month units on a layout 0 card, which answers the next read with 0.
    for (const std::uint16_t layout : {layout1_selector, layout0_selector}) {
        // Every upper nibble is tried with every digit on both layouts, since the probe must
        // neither depend on what the card held nor lose it.
        for (std::uint8_t upper = 0; upper < 16; ++upper) {
            for (std::uint8_t digit = 0; digit < 16; ++digit) {
                CardSettings settings = settings_at(0x2C0, layout, upper);
                settings.digits[static_cast<std::size_t>(Field::month)][layout == layout1_selector ? 0 : 1] =
                    digit;
                SimCard card{settings};
                const auto byte = [upper](int nibble) {
                    return static_cast<std::uint8_t>(upper << 4 | nibble);
                };
                const std::uint8_t saved = card.in(0x2C9);
                ASSERT_EQ(saved, byte(digit));
                const std::uint8_t probe_answer = byte(layout == layout1_selector ? 1 : 0);
                // The 0 from a layout 0 card lasts for one read; the digit itself was not
                // overwritten. On layout 1 the written 1 really is stored.
                const std::uint8_t after_probe = layout == layout1_selector ? byte(1) : saved;

                card.out(0x2C9, 1);
                EXPECT_EQ(card.in(0x2C9), probe_answer) << "layout " << layout << ", saved " << int{saved};
                EXPECT_EQ(card.in(0x2C9), after_probe) << "layout " << layout << ", saved " << int{saved};
                card.out(0x2C9, saved);
                // Writing back a 1 is the probe itself, and gets its answer.
                EXPECT_EQ(card.in(0x2C9), saved == 1 ? probe_answer : saved)
                    << "layout " << layout << ", saved " << int{saved};
                // The second read settles it. With a saved 1 on layout 0, writing it back makes
                // the first read 0 and this one 1 again.
                EXPECT_EQ(card.in(0x2C9), saved) << "layout " << layout << ", saved " << int{saved};
            }
        }
    }
}

TEST(SimCard, BusyBitReadsSetOnTheFirstReadsOnly)
{
    CardSettings settings = settings_at(0x2C0, 1, 0x9);
    settings.busy_reads = 3;
    SimCard card{settings};
    // 0x92 is the upper nibble 9 with busy bit 1 set. Three such reads use up the count, and from
    // then on the bit stays clear however often the request is repeated.
    for (const int expected : {0x92, 0x92, 0x92, 0x90, 0x90}) {
        card.out(0x2CD, 1);
        EXPECT_EQ(card.in(0x2CD), expected);
    }
    settings.busy_forever = true;
    SimCard stuck{settings};
    // Twice the 10000 busy reads at which the program gives up, so "forever" outlasts it. ASSERT
    // stops at the first clear bit instead of reporting thousands.
    for (int read = 0; read < 20'000; ++read) {
        ASSERT_EQ(stuck.in(0x2CD) & 0x02, 0x02);
    }
}

} // namespace
} // namespace kestimar
