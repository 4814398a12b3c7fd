// Whole runs against a simulated card: every port access in order, the DOS
// calls that follow from the digits, the report and the exit status.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "run/exit_status.hpp"
#include "run/run_sequence.hpp"
#include "sim/sim_card.hpp"
#include "support/case_name.hpp"
#include "support/recording_bus.hpp"
#include "support/recording_dos.hpp"

namespace kestimar {
namespace {

using testing::DateCall;
using testing::PrintTo;
using testing::RecordingBus;
using testing::RecordingDos;
using testing::ScriptedBus;
using testing::TimeCall;

// Builds a card's settings from digit strings, runs the whole sequence against a simulated or
// scripted card, and compares what the recorders kept with exact expectations. Bytes read through
// the bus become digits, the digits become one date call and one time call, and the answers to
// those calls decide the complaint and the exit status. RecordingBus wraps the card and logs port
// traffic, while RecordingDos keeps the calls, the output and the terminations. Answers that a
// test wants from DOS must be in place before run_sequence starts, since one call to it carries
// out the entire run.
CardSettings card_holding(std::string_view date, std::string_view time)
{
    // "MM-DD-YY" and "HH:MM:SS" in plain decimal digits.
    auto digit = [](char character) {
        // Holds for '0' to '9' alone; no check is made, so a letter would give a value above 9,
        // such as 17 for 'A'.
        return static_cast<std::uint8_t>(character - '0');
    };
    CardSettings settings;
    const std::array<Field, 3> date_fields{Field::month, Field::day, Field::year};
    const std::array<Field, 3> time_fields{Field::hours, Field::minutes, Field::seconds};
    // Each field takes three characters, two digits and a separator, so index 1 of "07-04-87"
    // reads characters 3 and 4 and stores {0, 4} for the day, tens first.
    for (std::size_t index = 0; index < 3; ++index) {
        settings.digits[static_cast<std::size_t>(date_fields[index])] = {digit(date[index * 3]),
                                                                         digit(date[index * 3 + 1])};
        settings.digits[static_cast<std::size_t>(time_fields[index])] = {digit(time[index * 3]),
                                                                         digit(time[index * 3 + 1])};
    }
    return settings;
}

// Constructing one performs the run. Members are initialised in the order they are declared, so
// the card, the bus around it and the DOS recorder exist before exit_status's initialiser uses
// them; moving exit_status up would run the sequence on objects not yet built.
struct SimulatedRun {
    explicit SimulatedRun(const CardSettings& settings) : card(settings) {}
    SimCard card;
    RecordingBus bus{card};
    RecordingDos dos;
    int exit_status = run_sequence(bus, dos);
};

// The trace of the whole run for a layout 1 card at 0x2C0 holding 4 July 1987, 9:05:03.
constexpr std::string_view independence_day_at_2C0 = R"(out 0x2CD 0x01
in 0x2C4 0x09
out 0x2C4 0x00
in 0x2C4 0x00
out 0x2C4 0x01
in 0x2C4 0x01
out 0x2C4 0x02
in 0x2C4 0x02
out 0x2C4 0x03
in 0x2C4 0x03
out 0x2C4 0x04
in 0x2C4 0x04
out 0x2C4 0x05
in 0x2C4 0x05
out 0x2C4 0x06
in 0x2C4 0x06
out 0x2C4 0x07
in 0x2C4 0x07
out 0x2C4 0x08
in 0x2C4 0x08
out 0x2C4 0x09
in 0x2C4 0x09
out 0x2C4 0x09
out 0x2CD 0x01
in 0x2C9 0x00
out 0x2C9 0x01
in 0x2C9 0x01
out 0x2C9 0x00
out 0x2CD 0x01
in 0x2CD 0x00
in 0x2C1 0x00
in 0x2C0 0x03
in 0x2C3 0x00
in 0x2C2 0x05
in 0x2C5 0x00
in 0x2C4 0x09
in 0x2C7 0x00
in 0x2C6 0x04
in 0x2C9 0x00
in 0x2C8 0x07
in 0x2CB 0x08
in 0x2CA 0x07
out 0x2CD 0x00
)";

// The same card in layout 0 at 0x340, with 0x5 in every upper nibble it returns.
constexpr std::string_view independence_day_at_340_layout0 = R"(out 0x2CD 0x01
in 0x2C4 0xFF
out 0x2C4 0x00
in 0x2C4 0xFF
out 0x2C4 0xFF
out 0x34D 0x01
in 0x349 0x57
out 0x349 0x01
in 0x349 0x50
out 0x349 0x57
out 0x34D 0x00
in 0x341 0x50
in 0x340 0x53
in 0x343 0x50
in 0x342 0x55
in 0x345 0x50
in 0x344 0x59
in 0x348 0x50
in 0x347 0x54
in 0x34A 0x50
in 0x349 0x57
in 0x34C 0x58
in 0x34B 0x57
out 0x34D 0x08
)";

TEST(RunSequence, ReadsALayout1CardAt2C0AndSetsTheClockFromIt)
{
    const SimulatedRun run{card_holding("07-04-87", "09:05:03")};
    EXPECT_EQ(testing::trace_text(run.bus.log), independence_day_at_2C0);
    ASSERT_EQ(run.dos.clock_calls.size(), 2U);
    // The date comes first and the time second; std::get throws when the calls are swapped, which
    // fails the test. Year digits 8 and 7 give 1900 + 87.
    EXPECT_EQ(std::get<DateCall>(run.dos.clock_calls[0]), (DateCall{1987, 7, 4}));
    EXPECT_EQ(std::get<TimeCall>(run.dos.clock_calls[1]), (TimeCall{9, 5, 3, 0}));
    // Month, day and hours print without a leading zero, while minutes and seconds keep two
    // digits: 9:05:03.
    EXPECT_EQ(run.dos.output, "\r\nKESTIMAR     VER. 2.0\r\n\r\nCurrent date is 7-4-1987\r\n"
                              "Current time is 9:05:03\r\n");
    EXPECT_EQ(run.exit_status, exit_completed);
    EXPECT_EQ(run.dos.complaint, "");
    EXPECT_EQ(run.dos.terminations, 1);
}

TEST(RunSequence, ReadsALayout0CardAt340)
{
    CardSettings settings = card_holding("07-04-87", "09:05:03");
    settings.base = second_base_port;
    settings.layout = layout0_selector;
    // The upper nibble must be masked off before a digit is used: the year's digits arrive as 0x58
    // and 0x57 and still have to make 1987. The layout probe depends on it too, since 0x50 has to
    // count as selector 0.
    settings.upper_nibble = 0x5;
    const SimulatedRun run{settings};
    EXPECT_EQ(testing::trace_text(run.bus.log), independence_day_at_340_layout0);
    ASSERT_EQ(run.dos.clock_calls.size(), 2U);
    EXPECT_EQ(std::get<DateCall>(run.dos.clock_calls[0]), (DateCall{1987, 7, 4}));
    EXPECT_EQ(run.exit_status, exit_completed);
}

TEST(RunSequence, WithNoCardLeavesThePortsAloneAfterTheLayoutProbe)
{
    CardSettings settings = card_holding("07-04-87", "09:05:03");
    settings.base.reset();
    const SimulatedRun run{settings};
    // Five accesses belong to each probe. At 0x2C0 they are the control write, the saving read of
    // register 4, one write and read of 0, and the restoring write; at 0x340 the same pattern runs
    // on register 9 with the value 1.
    ASSERT_EQ(run.bus.log.size(), 10U); // location probe fails at 0, layout probe reads 15
    EXPECT_EQ(run.bus.log.back(), testing::out(0x349, 0xFF));
    EXPECT_TRUE(run.dos.clock_calls.empty());
    EXPECT_EQ(run.dos.output, "");
    EXPECT_EQ(run.dos.complaint, no_card_complaint);
    EXPECT_EQ(run.exit_status, exit_failed);
}

// What a run says when register 9 names no layout, by where the run found the card.
std::string unknown_layout_complaint(std::uint16_t base, int selector)
{
    // Register 4 has already read back what was written to it at this base, so a card is there and
    // even 15 counts as an unknown layout.
    if (base == 0x2C0) {
        return "the card at 0x2C0 answered, but register 9 read back " + std::to_string(selector) +
               ", which names no known layout";
    }
    // 0x340 is the fallback taken when 0x2C0 fails, with no location probe of its own. A low
    // nibble of 15 there is what ports reading 0xFF give, so it is reported as no card.
    if (selector == 15) {
        return "no clock card answered at 0x2C0 or 0x340";
    }
    return "no clock card answered at 0x2C0, and register 9 at 0x340 read back " + std::to_string(selector) +
           ", which names no known layout";
}

TEST(RunSequence, StopsOnEverySelectorButZeroAndOne)
{
    for (std::uint8_t selector = 2; selector < 16; ++selector) {
        // Register 9 at 0x340 reads back the selector; nothing answers at 0x2C0.
        ScriptedBus scripted{[selector](std::uint16_t port, std::uint8_t) {
            // The set upper nibble shows that the low one alone decides: selector 2 reads as 0xE2
            // and is reported as 2. Register 4 at 0x2C0 reads 0xFF after 0 was written, which
            // sends the run on to 0x340.
            return port == 0x349 ? static_cast<std::uint8_t>(0xE0 | selector) : std::uint8_t{0xFF};
        }};
        RecordingBus bus{scripted};
        RecordingDos dos;
        EXPECT_EQ(run_sequence(bus, dos), exit_failed);
        // The last access puts register 9's saved byte back.
        EXPECT_EQ(bus.log.back(), testing::out(0x349, 0xE0 | selector)) << "selector " << int{selector};
        EXPECT_TRUE(dos.clock_calls.empty());
        EXPECT_EQ(dos.complaint, unknown_layout_complaint(0x340, selector));
    }
}

struct UnknownLayoutCase {
    std::string name;
    std::uint16_t base;     // 0x2C0: register 4 there reads back every value; 0x340: nothing answers at 0x2C0
    std::uint8_t register9; // what register 9 at the base reads, whatever is written to it
    std::string complaint;
};

class UnknownLayout : public ::testing::TestWithParam<UnknownLayoutCase> {};

TEST_P(UnknownLayout, SaysWhichBaseAndWhatRegisterNineRead)
{
    const UnknownLayoutCase& test_case = GetParam();
    const std::uint16_t base = test_case.base;
    const std::uint8_t register9 = test_case.register9;
    // With base 0x2C0, register 4 echoes the last write and so passes the location probe. Register
    // 9 ignores writes, so writing 1 to it cannot turn it into a known selector.
    ScriptedBus scripted{[&](std::uint16_t port, std::uint8_t last_written) {
        if (base == 0x2C0 && port == 0x2C4) {
            return last_written;
        }
        return port == base + 9 ? register9 : std::uint8_t{0xFF};
    }};
    RecordingBus bus{scripted};
    RecordingDos dos;
    EXPECT_EQ(run_sequence(bus, dos), exit_failed);

    // The expected log is built from the base: 2 + 20 + 6 = 28 accesses when 0x2C0 answers, and 2
    // + 2 + 6 = 10 when it does not.
    testing::Accesses expected{testing::out(0x2CD, 1), testing::in(0x2C4, 0xFF)};
    // At 0x2C0 every value reads back; elsewhere the first, 0, does not.
    const std::uint8_t values_written = base == 0x2C0 ? 10 : 1;
    for (std::uint8_t value = 0; value < values_written; ++value) {
        expected.push_back(testing::out(0x2C4, value));
        expected.push_back(testing::in(0x2C4, base == 0x2C0 ? value : 0xFF));
    }
    const auto register9_port = static_cast<std::uint16_t>(base + 9);
    // Register 4 gets its saved byte back before register 9 is probed through the control register
    // at base + 13, and register 9 is restored in turn even though its answer is unusable.
    expected.insert(expected.end(),
                    {testing::out(0x2C4, 0xFF), testing::out(static_cast<std::uint16_t>(base + 13), 1),
                     testing::in(register9_port, register9), testing::out(register9_port, 1),
                     testing::in(register9_port, register9), testing::out(register9_port, register9)});
    EXPECT_EQ(testing::trace_text(bus.log), testing::trace_text(expected));
    EXPECT_EQ(dos.complaint, test_case.complaint);
    EXPECT_TRUE(dos.clock_calls.empty());
    EXPECT_EQ(dos.output, "");
    EXPECT_EQ(dos.terminations, 1);
}

// Both bases are tried with low nibbles 2 and 15, because 15 is the value whose meaning depends on
// the base.
INSTANTIATE_TEST_SUITE_P(
    Answers, UnknownLayout,
    ::testing::Values(
        UnknownLayoutCase{
            "reads_2_at_2C0", 0x2C0, 0xA2,
            "the card at 0x2C0 answered, but register 9 read back 2, which names no known layout"},
        UnknownLayoutCase{
            "reads_15_at_2C0", 0x2C0, 0xFF,
            "the card at 0x2C0 answered, but register 9 read back 15, which names no known layout"},
        UnknownLayoutCase{"reads_2_at_340", 0x340, 0x52,
                          "no clock card answered at 0x2C0, and register 9 at 0x340 read back 2, which names "
                          "no known layout"},
        UnknownLayoutCase{"reads_15_at_340", 0x340, 0xFF, "no clock card answered at 0x2C0 or 0x340"}),
    testing::CaseName{});

TEST(RunSequence, GivesUpOnACardThatStaysBusy)
{
    CardSettings settings = card_holding("07-04-87", "09:05:03");
    settings.busy_forever = true;
    const SimulatedRun run{settings};
    // The hold has to be released on the failing path as well, so the card's counters are not left
    // stopped.
    EXPECT_EQ(run.bus.log.back(), testing::out(0x2CD, 0x00));
    // 0x2C4 and 0x2C9 hold digits too, but the probes touch them, so they are exempt here. A digit
    // read would still show, as reading starts at 0x2C1. ASSERT ends the test at the first stray
    // access of a very long log.
    for (const auto& access : run.bus.log) {
        // No digit register is read: only the probes and the control register are touched.
        const bool digit_read = access.kind == testing::Access::Kind::in && access.port != 0x2CD &&
                                access.port != 0x2C4 && access.port != 0x2C9;
        ASSERT_FALSE(digit_read) << access;
    }
    EXPECT_TRUE(run.dos.clock_calls.empty());
    EXPECT_EQ(run.dos.output, "");
    EXPECT_EQ(run.dos.complaint, card_busy_complaint);
    EXPECT_EQ(run.exit_status, exit_failed);
}

TEST(RunSequence, CompletesWhateverDosMakesOfTheDate)
{
    // 1905 is refused by DOS; the run goes through all the same.
    const SimulatedRun run{card_holding("01-01-05", "12:00:00")};
    // The refused date must not keep the time from being set, nor the report from showing 1905 as
    // the card gave it.
    ASSERT_EQ(run.dos.clock_calls.size(), 2U);
    EXPECT_EQ(std::get<DateCall>(run.dos.clock_calls[0]), (DateCall{1905, 1, 1}));
    EXPECT_NE(run.dos.output.find("Current date is 1-1-1905\r\n"), std::string::npos);
    EXPECT_EQ(run.exit_status, exit_completed);
}

} // namespace
} // namespace kestimar

namespace kestimar {
namespace {

// What DOS answered decides how a run ends, after the whole report: the year
// rule (a year before 1980) is no failure; anything else DOS refused is.
struct AnswerCase {
    std::string name;
    std::string date; // the card's "MM-DD-YY"
    std::uint8_t date_answer;
    std::uint8_t time_answer;
    int exit_status;
    std::string complaint;
};

class DosAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(DosAnswers, DecideTheExitAfterTheReport)
{
    const AnswerCase& row = GetParam();
    // SimulatedRun cannot serve here, because it runs the sequence while being constructed, before
    // the two answers could be set.
    SimCard card{card_holding(row.date, "09:05:03")};
    testing::RecordingDos dos;
    dos.date_answer = row.date_answer;
    dos.time_answer = row.time_answer;
    EXPECT_EQ(run_sequence(card, dos), row.exit_status);
    EXPECT_EQ(dos.complaint, row.complaint);
    // Two calls in each row: a refused date does not stop the attempt to set the time.
    EXPECT_EQ(dos.clock_calls.size(), 2U);
    EXPECT_TRUE(dos.output.ends_with("Current time is 9:05:03\r\n")) << dos.output;
    EXPECT_EQ(dos.terminations, 1);
}

// 1979 and 1980 sit on either side of the year rule: the same 0xFF answer ends in status 0 for the
// first and 1 for the second. With 1926 and both refused, the complaint names the time alone,
// since the date's refusal is excused.
INSTANTIATE_TEST_SUITE_P(
    Answers, DosAnswers,
    ::testing::Values(AnswerCase{"both_taken", "07-04-87", 0x00, 0x00, 0, ""},
                      AnswerCase{"year_1979_refused", "07-04-79", 0xFF, 0x00, 0, ""},
                      AnswerCase{"year_1900_refused", "07-04-00", 0xFF, 0x00, 0, ""},
                      AnswerCase{"year_1980_refused", "07-04-80", 0xFF, 0x00, 1, "DOS refused the date"},
                      AnswerCase{"time_refused", "07-04-87", 0x00, 0xFF, 1, "DOS refused the time"},
                      AnswerCase{"year_rule_and_time_refused", "07-04-26", 0xFF, 0xFF, 1,
                                 "DOS refused the time"},
                      AnswerCase{"both_refused", "07-04-87", 0xFF, 0xFF, 1, "DOS refused the date and time"}),
    testing::CaseName{});

} // namespace
} // namespace kestimar
