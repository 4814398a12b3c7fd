// The card steps, driven against a simulated card (or a bus scripted to
// misbehave) with every port access logged.
#include <gtest/gtest.h>

#include <string>

#include "card/card_access.hpp"
#include "sim/sim_card.hpp"
#include "support/case_name.hpp"
#include "support/recording_bus.hpp"

namespace kestimar {
namespace {

using testing::Accesses;
using testing::in;
using testing::out;
using testing::PrintTo;
using testing::RecordingBus;
using testing::ScriptedBus;

// Hours 09 and month 07 fix the bytes that the probes save and put back. Register 4 holds the 9 of
// the hours, so it reads 0x09, or 0xF9 when upper is 0xF. Register 9 holds the month's 0 in layout
// 1 and its 7 in layout 0. A base of nullopt is a card that answers nowhere, and reads then give
// 0xFF.
CardSettings card(std::optional<std::uint16_t> base, std::uint16_t layout, std::uint8_t upper = 0)
{
    CardSettings settings;
    settings.base = base;
    settings.layout = layout;
    settings.upper_nibble = upper;
    settings.digits[static_cast<std::size_t>(Field::hours)] = {0, 9};
    settings.digits[static_cast<std::size_t>(Field::month)] = {0, 7};
    return settings;
}

// Register 4 at 0x2C4: the saved byte, then each value written and read back
// until the first that does not match, then the saved byte again.
Accesses location_probe(std::uint8_t saved, std::uint8_t upper, int matching_values)
{
    // The control register gets its 1 once, ahead of the first read. The probe neither checks the
    // busy bit nor withdraws the request, so no other access to 0x2CD is expected.
    Accesses expected{out(0x2CD, 1), in(0x2C4, saved)};
    // With matching_values 10 the loop runs to its end: 2 accesses before it, 20 in it and the
    // restoring write make 23. With 0 it stops after one pair, which makes 5.
    for (int value = 0; value < 10; ++value) {
        const auto written = static_cast<std::uint8_t>(value);
        const bool matches = value < matching_values;
        expected.push_back(out(0x2C4, written));
        // A value that holds comes back under the card's upper nibble: 3 with upper 0xF reads
        // 0xF3. A failed one reads 0xFF, whose low nibble 15 equals none of the values 0 to 9.
        expected.push_back(in(0x2C4, matches ? static_cast<std::uint8_t>(upper << 4 | written) : 0xFF));
        if (!matches) {
            break;
        }
    }
    // The saved byte goes back after a failed probe too, even when it was only the 0xFF of an
    // empty address.
    expected.push_back(out(0x2C4, saved));
    return expected;
}

// base_found is where the program takes the card to be, not where settings put it: the absent card
// has no base and still ends at 0x340.
struct LocationCase {
    std::string name;
    CardSettings settings;
    Accesses expected;
    std::uint16_t base_found;
};

class LocateCard : public ::testing::TestWithParam<LocationCase> {};

// The state keeps its initial port table, which points at 0x2C0, so the probe starts there even
// for the card at 0x340. A single failed value is enough to move the table, and 0x340 itself is
// not probed.
TEST_P(LocateCard, ProbesRegisterFourAtTheFirstBaseAndRestoresIt)
{
    SimCard sim{GetParam().settings};
    RecordingBus bus{sim};
    ProgramState state;
    locate_card(state, bus);
    EXPECT_EQ(trace_text(bus.log), trace_text(GetParam().expected));
    EXPECT_EQ(state.port_table, port_table_at(GetParam().base_found));
}

INSTANTIATE_TEST_SUITE_P(
    Bases, LocateCard,
    ::testing::Values(LocationCase{"at_2C0", card(0x2C0, 1), location_probe(0x09, 0, 10), 0x2C0},
                      // Only the low nibble is compared; the saved byte goes back whole.
                      LocationCase{"at_2C0_upper_F", card(0x2C0, 1, 0xF), location_probe(0xF9, 0xF, 10),
                                   0x2C0},
                      // Nothing answers at 0x2C0: the first value fails and the card is taken to be at 0x340.
                      LocationCase{"at_340", card(0x340, 0), location_probe(0xFF, 0, 0), 0x340},
                      LocationCase{"absent", card(std::nullopt, 1), location_probe(0xFF, 0, 0), 0x340}),
    testing::CaseName{});

// Values 0 to 3 read back as 0xF0 to 0xF3 and pass on their low nibble; 4 reads back as 0x05 and
// fails. Running detect_layout on the same state shows that later steps follow the moved port
// table.
TEST(LocateCard, StopsAtTheFirstValueThatDoesNotReadBack)
{
    // Register 4 keeps every value but 4.
    ScriptedBus scripted{[](std::uint16_t, std::uint8_t written) {
        // The answer depends on what was last written to the port being read. The expected trace
        // has 0xFF for the first read of 0x2C4 and again of 0x349, although the control register
        // was written just before each.
        return static_cast<std::uint8_t>(written == 4 ? 0x05 : 0xF0 | written);
    }};
    RecordingBus bus{scripted};
    ProgramState state;
    locate_card(state, bus);
    detect_layout(state, bus);

    Accesses expected{out(0x2CD, 1), in(0x2C4, 0xFF)};
    for (std::uint8_t value = 0; value < 4; ++value) {
        expected.push_back(out(0x2C4, value));
        expected.push_back(in(0x2C4, 0xF0 | value));
    }
    expected.insert(expected.end(),
                    {out(0x2C4, 4), in(0x2C4, 0x05), out(0x2C4, 0xFF),
                     // detect_layout works at the new base
                     out(0x34D, 1), in(0x349, 0xFF), out(0x349, 1), in(0x349, 0xF1), out(0x349, 0xFF)});
    EXPECT_EQ(trace_text(bus.log), trace_text(expected));
    EXPECT_EQ(state.port_table, port_table_at(0x340));
    EXPECT_EQ(state.layout_selector, 1);
}

// The selector is the low nibble read after a 1 is written to register 9: 0x01 gives 1, 0xA0 gives
// 0 and 0xFF gives 15.
struct LayoutCase {
    std::string name;
    CardSettings settings;
    Accesses expected;
    std::uint16_t selector;
};

class DetectLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DetectLayout, ReadsRegisterNineBackAfterAOneAndRestoresIt)
{
    SimCard sim{GetParam().settings};
    RecordingBus bus{sim};
    ProgramState state;
    // detect_layout runs here without locate_card, so the port table must be set by hand. An
    // absent card gets 0x340, the base that locate_card falls back to.
    state.port_table = port_table_at(GetParam().settings.base.value_or(0x340));
    detect_layout(state, bus);
    EXPECT_EQ(trace_text(bus.log), trace_text(GetParam().expected));
    EXPECT_EQ(state.layout_selector, GetParam().selector);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DetectLayout,
    ::testing::Values(
        // Layout 1: register 9 is the month's tens digit (0 in July).
        LayoutCase{"layout1",
                   card(0x2C0, 1),
                   {out(0x2CD, 1), in(0x2C9, 0x00), out(0x2C9, 1), in(0x2C9, 0x01), out(0x2C9, 0x00)},
                   1},
        // Layout 0: register 9 is the month's units digit and answers the probe with 0.
        LayoutCase{"layout0_at_340",
                   card(0x340, 0, 0xA),
                   {out(0x34D, 1), in(0x349, 0xA7), out(0x349, 1), in(0x349, 0xA0), out(0x349, 0xA7)},
                   0},
        // Nothing there: all ones give selector 15.
        LayoutCase{"absent",
                   card(std::nullopt, 1),
                   {out(0x34D, 1), in(0x349, 0xFF), out(0x349, 1), in(0x349, 0xFF), out(0x349, 0xFF)},
                   15}),
    testing::CaseName{});

// control answers reads of whichever port is asked, since the scripts used here ignore their
// arguments.
struct HoldCase {
    std::string name;
    std::uint16_t selector;
    ScriptedBus::Answer control;
    Accesses expected;
};

// A control register whose busy bit reads set on the first `times` reads.
ScriptedBus::Answer busy_for(int times)
{
    // The count lives in the closure and goes up with each read, so a script starts at 0 for every
    // call of busy_for. With times 3, reads one to three give 0x02 and the fourth gives 0x00.
    return [times, reads = 0](std::uint16_t, std::uint8_t) mutable {
        return static_cast<std::uint8_t>(reads++ < times ? 0x02 : 0x00);
    };
}

class HoldClock : public ::testing::TestWithParam<HoldCase> {};

// In layout 1 a busy answer costs three accesses: request, read, withdrawal. Three busy rounds and
// the final request with its clear read make 11. A successful hold leaves the request standing, so
// no trace ends in a withdrawal.
TEST_P(HoldClock, RunsTheHandshakeOfItsLayout)
{
    ScriptedBus scripted{GetParam().control};
    RecordingBus bus{scripted};
    ProgramState state;
    state.layout_selector = GetParam().selector;
    EXPECT_TRUE(hold_clock(state, bus));
    EXPECT_EQ(trace_text(bus.log), trace_text(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, HoldClock,
    ::testing::Values(HoldCase{"clear_at_once", 1, busy_for(0), {out(0x2CD, 1), in(0x2CD, 0x00)}},
                      HoldCase{"busy_three_times",
                               1,
                               busy_for(3),
                               {out(0x2CD, 1), in(0x2CD, 0x02), out(0x2CD, 0), out(0x2CD, 1), in(0x2CD, 0x02),
                                out(0x2CD, 0), out(0x2CD, 1), in(0x2CD, 0x02), out(0x2CD, 0), out(0x2CD, 1),
                                in(0x2CD, 0x00)}},
                      // Only bit 1 is the busy bit.
                      HoldCase{"FD_is_not_busy",
                               1,
                               [](std::uint16_t, std::uint8_t) -> std::uint8_t { return 0xFD; },
                               {out(0x2CD, 1), in(0x2CD, 0xFD)}},
                      // Layout 0 holds with a 0 and never reads the control register.
                      HoldCase{"layout0", 0, busy_for(1000), {out(0x2CD, 0)}}),
    testing::CaseName{});

TEST(HoldClock, GivesUpAfterTenThousandRequestsWithTheRequestWithdrawn)
{
    // The script stays busy for one read more than is allowed, so a loop that ran one request too
    // long would still find it busy and show up as three extra accesses.
    ScriptedBus scripted{busy_for(max_hold_requests + 1)};
    RecordingBus bus{scripted};
    ProgramState state;
    state.layout_selector = 1;
    EXPECT_FALSE(hold_clock(state, bus));
    // The size must be settled before the loop, which reads up to request + 2. A multiple of three
    // keeps those indexes inside the log.
    ASSERT_EQ(bus.log.size(), 3U * max_hold_requests);
    for (std::size_t request = 0; request < bus.log.size(); request += 3) {
        ASSERT_EQ(bus.log[request], out(0x2CD, 1));
        ASSERT_EQ(bus.log[request + 1], in(0x2CD, 0x02));
        ASSERT_EQ(bus.log[request + 2], out(0x2CD, 0));
    }
}

// This is the other side of the limit: max_hold_requests - 1 busy answers, then a clear one on the
// last request allowed. That must count as held, with the clear read as the last access.
TEST(HoldClock, HoldsWhenTheLastAllowedRequestReadsClear)
{
    ScriptedBus scripted{busy_for(max_hold_requests - 1)};
    RecordingBus bus{scripted};
    ProgramState state;
    state.layout_selector = 1;
    EXPECT_TRUE(hold_clock(state, bus));
    EXPECT_EQ(bus.log.back(), in(0x2CD, 0x00));
}

TEST(ReadClock, ReadsTensThenUnitsFromTheLayoutsRegisters)
{
    struct Case {
        std::uint16_t base;
        std::uint16_t selector;
        std::vector<std::uint16_t> ports;
    };
    // Layout 0 has no digit in register 6, so its date digits sit one register higher: the pair at
    // 7 and 6 in layout 1 is at 8 and 7 here.
    const std::vector<Case> cases{
        {0x2C0, 1, {0x2C1, 0x2C0, 0x2C3, 0x2C2, 0x2C5, 0x2C4, 0x2C7, 0x2C6, 0x2C9, 0x2C8, 0x2CB, 0x2CA}},
        {0x340, 0, {0x341, 0x340, 0x343, 0x342, 0x345, 0x344, 0x348, 0x347, 0x34A, 0x349, 0x34C, 0x34B}},
    };
    for (const Case& test : cases) {
        // Each register answers its own index, with junk in the upper nibble.
        ScriptedBus scripted{[base = test.base](std::uint16_t port, std::uint8_t) {
            // The highest index used is 12, which fits the low nibble. Register 10 answers 0xBA
            // and must come out as 10.
            return static_cast<std::uint8_t>(0xB0 | (port - base));
        }};
        RecordingBus bus{scripted};
        ProgramState state;
        state.port_table = port_table_at(test.base);
        state.layout_selector = test.selector;
        read_clock(state, bus);

        std::vector<std::uint16_t> ports;
        for (const auto& access : bus.log) {
            // Reading neither holds nor releases the clock; that is left to the caller, so a write
            // in the log is a failure.
            EXPECT_EQ(access.kind, testing::Access::Kind::in);
            ports.push_back(access.port);
        }
        EXPECT_EQ(ports, test.ports);
        // The shift applies to the date pairs only. With selector 0 the first pair below becomes
        // 10 and 9, matching ports 0x34A and 0x349, while the time pairs stay at 0 to 5.
        const std::uint8_t date = test.selector == 0 ? 1 : 0;
        const ClockReading expected{
            TwoDigitValue::of(static_cast<std::uint8_t>(9 + date), static_cast<std::uint8_t>(8 + date)),
            TwoDigitValue::of(static_cast<std::uint8_t>(7 + date), static_cast<std::uint8_t>(6 + date)),
            TwoDigitValue::of(static_cast<std::uint8_t>(11 + date), static_cast<std::uint8_t>(10 + date)),
            TwoDigitValue::of(1, 0),
            TwoDigitValue::of(3, 2),
            TwoDigitValue::of(5, 4)};
        EXPECT_EQ(state.reading, expected) << "base " << test.base;
    }
}

// Digits are masked to four bits and not limited to 9: 0x35 gives 5, 0xF7 gives 7, and 0x0F stays
// 15 in both digits of the hours.
TEST(ReadClock, KeepsTheWholeLowNibbleOfEachDigit)
{
    ScriptedBus scripted{[](std::uint16_t port, std::uint8_t) -> std::uint8_t {
        return port == 0x2C1 ? 0x35 : port == 0x2C0 ? 0xF7 : 0x0F;
    }};
    ProgramState state;
    state.layout_selector = 1;
    read_clock(state, scripted);
    EXPECT_EQ(state.reading.seconds, TwoDigitValue::of(5, 7));
    EXPECT_EQ(state.reading.hours, TwoDigitValue::of(15, 15));
}

// The release value is not the same in both layouts. Layout 1 withdraws its 1 with a 0, while
// layout 0, which holds with a 0, is released with an 8. The log must contain that one write and
// nothing else.
TEST(ReleaseClock, WritesTheLayoutsReleaseValue)
{
    for (const auto& [selector, value] : {std::pair<std::uint16_t, std::uint8_t>{1, 0}, {0, 8}}) {
        ScriptedBus scripted{busy_for(0)};
        RecordingBus bus{scripted};
        ProgramState state;
        state.layout_selector = selector;
        release_clock(state, bus);
        EXPECT_EQ(bus.log, Accesses{out(0x2CD, value)}) << "selector " << selector;
    }
}

} // namespace
} // namespace kestimar
