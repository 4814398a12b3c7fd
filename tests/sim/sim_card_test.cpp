// The simulated card, driven only through its ports, as the program would.
#include <gtest/gtest.h>

#include "sim/sim_card.hpp"

namespace kestimar {
namespace {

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
            EXPECT_EQ(card.in(static_cast<std::uint16_t>(test.base + index)), 0xC0 | test.registers[index])
                << "register " << index << " of layout " << test.layout;
        }
    }
}

TEST(SimCard, AnswersOnlyAtItsOwnSixteenPorts)
{
    for (const std::optional<std::uint16_t> base : {std::optional<std::uint16_t>{0x2C0}, {0x340}, {}}) {
        SimCard card{settings_at(base, 1)};
        for (const int port : {0x2BF, 0x2C4, 0x2D0, 0x33F, 0x344, 0x350}) {
            const bool on_card = base && port >= *base && port < *base + 16;
            card.out(static_cast<std::uint16_t>(port), 0x03);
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
        card.out(0x2C4, static_cast<std::uint8_t>(0xA0 | value));
        EXPECT_EQ(card.in(0x2C4), 0x70 | value);
    }
    card.out(0x2C4, saved);
    EXPECT_EQ(card.in(0x2C4), saved);
}

TEST(SimCard, RegisterNineTellsTheLayoutAndKeepsItsDigit)
{
    // Layout 1: month tens, which takes the 1. Layout 0: month units, which answers 0.
    for (const auto& [layout, probe_answer] : {std::pair<std::uint16_t, std::uint8_t>{1, 0x31}, {0, 0x30}}) {
        SimCard card{settings_at(0x2C0, layout, 0x3)};
        const std::uint8_t saved = card.in(0x2C9);
        card.out(0x2C9, 1);
        EXPECT_EQ(card.in(0x2C9), probe_answer) << "layout " << layout;
        card.out(0x2C9, saved);
        card.out(0x2CD, 0); // the next access, as the hold would make it
        EXPECT_EQ(card.in(0x2C9), saved) << "layout " << layout;
    }
}

TEST(SimCard, BusyBitReadsSetOnTheFirstReadsOnly)
{
    CardSettings settings = settings_at(0x2C0, 1, 0x9);
    settings.busy_reads = 3;
    SimCard card{settings};
    for (const int expected : {0x92, 0x92, 0x92, 0x90, 0x90}) {
        card.out(0x2CD, 1);
        EXPECT_EQ(card.in(0x2CD), expected);
    }
    settings.busy_forever = true;
    SimCard stuck{settings};
    for (int read = 0; read < 20'000; ++read) {
        ASSERT_EQ(stuck.in(0x2CD) & 0x02, 0x02);
    }
}

} // namespace
} // namespace kestimar
