// The fuzz checker is only worth its runs if it tells a faulty run from a
// sound one. Sound runs come from the program itself on chosen card answers;
// faulty ones are those runs with one fault put in by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "run_checker.hpp"
#include "run_record.hpp"

namespace kestimar::fuzzing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes left by value, so a chain of answers grows from left to right and each right operand, such
// as a named digit constant, stays unchanged.
Bytes operator+(Bytes left, const Bytes& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// What a card answers, step by step, as the reads of a run come.
Bytes found_at_first_base(std::uint8_t saved)
{
    // The first answer is the byte the location probe saves from register 4; the ten after it read
    // back 0 to 9 in turn, which settles the base at 0x2C0.
    return {saved, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
}
Bytes not_found_at(std::uint8_t value) // register 4 fails to read back this value
{
    // For value 4 the answers come out as 0x39, 0, 1, 2, 3, 0x0E: the saved byte, four good
    // read-backs and the one that fails.
    Bytes answers{0x39};
    for (std::uint8_t good = 0; good < value; ++good) {
        answers.push_back(good);
    }
    // The low nibble is 14, which matches none of the probed values 0 to 9, so the probe has to
    // stop here.
    answers.push_back(0x0E);
    return answers;
}
Bytes layout_reads(std::uint8_t saved, std::uint8_t read_back)
{
    // The saved byte must be written back whole, while only the low nibble of read_back selects
    // the layout: 0x31 selects 1.
    return {saved, read_back};
}
Bytes busy_then_clear(int busy_reads)
{
    // The parentheses matter: they ask for busy_reads copies of 0x02, where braces would ask for a
    // list of two elements. A count of 0 leaves just the clear answer.
    Bytes answers(static_cast<std::size_t>(busy_reads), 0x02);
    answers.push_back(0xFD); // only bit 1 counts
    return answers;
}
// Seconds, minutes, hours, day, month, year, tens before units.
const Bytes july_4_1987_9_05_03{0, 3, 0, 5, 0, 9, 0, 4, 0, 7, 8, 7};
const Bytes july_4_1926_9_05_03{0, 3, 0, 5, 0, 9, 0, 4, 0, 7, 2, 6};
// Upper nibbles are noise to be masked off, and some low nibbles exceed 9. Masked, the pairs give
// 65 seconds, 112 minutes, 20 hours, day 22, month 102 and year 105, so both the date and the time
// are refused.
const Bytes odd_digits{0xF5, 0x3F, 0x0A, 0x1C, 0xB2, 0x00, 0x01, 0x0C, 0x0A, 0x02, 0x0A, 0x05};

// These runs are built during static initialisation, in order of definition, so the digit
// constants they use must stay above them. Here the saved bytes 0x39 and 0xA7 have upper bits set,
// which shows up a restore that masks them.
const Bytes layout1_run =
    found_at_first_base(0x39) + layout_reads(0xA7, 0x31) + busy_then_clear(0) + july_4_1987_9_05_03;
// Three busy answers make the run withdraw and repeat its hold request three times before the
// fourth one succeeds.
const Bytes busy_run =
    found_at_first_base(0x00) + layout_reads(0x00, 0x01) + busy_then_clear(3) + july_4_1987_9_05_03;
// Layout 0 has no busy read in its hold, so the digits follow the layout probe directly.
const Bytes layout0_run = found_at_first_base(0x09) + layout_reads(0x00, 0x00) + odd_digits;
// The location probe fails on value 4, so everything after its restore happens at base 0x340.
const Bytes second_base_run = not_found_at(4) + layout_reads(0x00, 0x01) + busy_then_clear(1) + odd_digits;
// All ones keep the busy bit set, so this run goes on to the bound on hold requests and gives up
// there.
const Bytes stays_busy_run = found_at_first_base(0x00) + layout_reads(0x00, 0x01); // then all ones
// The selector is 5, which names no layout; the run ends after the layout probe without reading
// digits.
const Bytes unknown_layout_run = found_at_first_base(0x00) + layout_reads(0x00, 0x05);
const Bytes no_card_run{};
// 1926: the year rule, which DOS refuses and which is no failure.
const Bytes year_rule_run =
    found_at_first_base(0x39) + layout_reads(0xA7, 0x31) + busy_then_clear(0) + july_4_1926_9_05_03;

// One case of the sound suite: the card's answers, and a name that also becomes the test's name.
struct SoundRun {
    std::string_view name;
    Bytes answers;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const SoundRun& sound, std::ostream* stream)
{
    *stream << sound.name;
}

class SoundRuns : public ::testing::TestWithParam<SoundRun> {};

TEST_P(SoundRuns, KeepEveryPromise)
{
    // The record comes from the real program, so a breach here means that program and checker
    // disagree about this card.
    const RunRecord run = record_run(GetParam().answers);
    EXPECT_EQ(find_breach(run), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Checker, SoundRuns,
    ::testing::Values(SoundRun{"layout1", layout1_run}, SoundRun{"busy", busy_run},
                      SoundRun{"layout0", layout0_run}, SoundRun{"second_base", second_base_run},
                      SoundRun{"stays_busy", stays_busy_run}, SoundRun{"unknown_layout", unknown_layout_run},
                      SoundRun{"no_card", no_card_run}, SoundRun{"year_rule", year_rule_run}),
    [](const auto& test) { return std::string{test.param.name}; });

// The position of the first access that matches, so that faults go where
// they are meant to.
std::size_t first(const RunRecord& run, PortAccess wanted)
{
    // The wanted access is given by direction, port and value together, because one port is used
    // several times in a run with different meanings.
    const auto found = std::find(run.accesses.begin(), run.accesses.end(), wanted);
    EXPECT_NE(found, run.accesses.end());
    return static_cast<std::size_t>(found - run.accesses.begin());
}
std::size_t last_write_to(const RunRecord& run, std::uint16_t port)
{
    // The test comes before the decrement, so the unsigned index stops at 0 without wrapping, and
    // an empty list skips the loop altogether.
    for (std::size_t index = run.accesses.size(); index-- > 0;) {
        if (!run.accesses[index].is_read && run.accesses[index].port == port) {
            return index;
        }
    }
    ADD_FAILURE() << "no write to port " << port;
    return 0;
}
void erase_at(RunRecord& run, std::size_t index)
{
    run.accesses.erase(run.accesses.begin() + static_cast<std::ptrdiff_t>(index));
}
void insert_at(RunRecord& run, std::size_t index, PortAccess access)
{
    // The new access goes in front of the one now at index, and an index equal to the size
    // appends.
    run.accesses.insert(run.accesses.begin() + static_cast<std::ptrdiff_t>(index), access);
}

// One case of the faulty suite: put_in edits the finished record of a sound run, so the program
// itself is not run again with the fault.
struct Fault {
    std::string_view name;
    Bytes answers;
    std::function<void(RunRecord&)> put_in;
    std::string_view reported; // part of the breach the checker must name
};

void PrintTo(const Fault& fault, std::ostream* stream)
{
    *stream << fault.name;
}

class FaultyRuns : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultyRuns, AreCaught)
{
    // Each case records its own copy of the run, so an edit cannot leak into another case.
    RunRecord run = record_run(GetParam().answers);
    ASSERT_EQ(find_breach(run), std::nullopt) << "the run must be sound before the fault goes in";
    GetParam().put_in(run);
    const auto breach = find_breach(run);
    // Fatal, because the next line dereferences the breach.
    ASSERT_TRUE(breach.has_value());
    // Matching part of the text ties the fault to the rule it was meant to break; a breach of some
    // other rule does not pass.
    EXPECT_NE(breach->find(GetParam().reported), std::string::npos) << *breach;
}

// Edits keep the rest of the record consistent, so that the intended rule is the one to fail:
// status faults change both statuses, or the mismatch between them would be reported first.
// Offsets follow from the record: gave_up_early drops three accesses, one whole round of request,
// busy read and withdrawal, and report_leading_zero inserts at 43, the length of the banner,
// turning 7-4-1987 into 07-4-1987.
const std::vector<Fault> faults{
    {"location_saved_byte_masked", layout1_run,
     [](RunRecord& run) { run.accesses[last_write_to(run, 0x2C4)].value = 0x09; }, "saved byte"},
    {"location_saved_byte_to_moved_table", second_base_run,
     [](RunRecord& run) { run.accesses[last_write_to(run, 0x2C4)].port = 0x344; },
     "location probe writes its saved byte back"},
    {"location_probe_goes_on_after_mismatch", second_base_run,
     [](RunRecord& run) {
         // Both inserts use the same index, so the one made last comes first: the record then has
         // write 5, read 5, restore. The checker wants the restore right after the mismatch on 4.
         const std::size_t restore = last_write_to(run, 0x2C4);
         insert_at(run, restore, {true, 0x2C4, 5});
         insert_at(run, restore, {false, 0x2C4, 5});
     },
     "location probe writes its saved byte back"},
    {"layout_saved_byte_not_written_back", layout1_run,
     [](RunRecord& run) { erase_at(run, last_write_to(run, 0x2C9)); },
     "layout probe writes its saved byte back"},
    {"layout_probe_written_again_later", layout0_run,
     [](RunRecord& run) {
         // The write of 8 is the layout 0 release. A 1 written to register 9 just before it
         // becomes the last write there, while the saved byte was 0.
         insert_at(run, first(run, {false, 0x2CD, 8}), {false, 0x2C9, 1});
     },
     "does not end with its saved byte"},
    {"register_14_read", layout1_run,
     [](RunRecord& run) {
         // The access is the seconds tens read; 0x2CE is register 14, one past the last register
         // allowed.
         run.accesses[first(run, {true, 0x2C1, 0})].port = 0x2CE;
     },
     "off the card's registers"},
    {"port_below_the_base", second_base_run,
     [](RunRecord& run) {
         // 0x33F lies just below the second base and well above 0x2CD, the end of the first range,
         // so it belongs to neither.
         run.accesses[first(run, {true, 0x341, 0xF5})].port = 0x33F;
     },
     "off the card"},
    {"other_base_after_location", layout1_run,
     [](RunRecord& run) {
         // 0x341 is a valid register at the other base, so the general port check lets it through
         // and the check for staying at one base must catch it.
         run.accesses[first(run, {true, 0x2C1, 0})].port = 0x341;
     },
     "leaves the base"},
    {"digit_read_before_the_hold", layout1_run,
     [](RunRecord& run) {
         // The access before the clear busy read is the hold request, so the digit read lands
         // ahead of it.
         insert_at(run, first(run, {true, 0x2CD, 0xFD}) - 1, {true, 0x2C1, 0});
     },
     "hold request"},
    {"digits_read_while_busy", busy_run,
     [](RunRecord& run) {
         // The digits follow the first busy read: the rest of the handshake is gone.
         const auto busy_read = static_cast<std::ptrdiff_t>(first(run, {true, 0x2CD, 0x02}));
         // Nine accesses go: the first withdrawal, two full busy rounds of three, and the last
         // request with its clear read.
         run.accesses.erase(run.accesses.begin() + busy_read + 1, run.accesses.begin() + busy_read + 10);
     },
     "hold request withdrawn while busy"},
    {"hold_request_not_withdrawn", busy_run,
     [](RunRecord& run) {
         // The first 0 written to the control register is the withdrawal after the first busy
         // read; earlier writes there are all 1.
         erase_at(run, first(run, {false, 0x2CD, 0}));
     },
     "hold request withdrawn"},
    {"layout0_hold_skipped", layout0_run,
     [](RunRecord& run) {
         // In a layout 0 run the 0 is the hold itself, as the release writes 8.
         erase_at(run, first(run, {false, 0x2CD, 0}));
     },
     "layout 0 hold"},
    {"units_before_tens", layout1_run,
     [](RunRecord& run) {
         // The units read directly follows the tens read, so swapping neighbours reverses the
         // pair.
         const std::size_t tens = first(run, {true, 0x2C1, 0});
         std::swap(run.accesses[tens], run.accesses[tens + 1]);
     },
     "tens digit read"},
    {"layout0_date_from_layout1_registers", layout0_run,
     [](RunRecord& run) {
         // The day's tens digit is in register 8 under layout 0 and in register 7 under layout 1.
         run.accesses[first(run, {true, 0x2C8, 0x01})].port = 0x2C7;
     },
     "tens digit read"},
    {"release_missing", layout1_run, [](RunRecord& run) { run.accesses.pop_back(); }, "release"},
    {"layout0_release_value", layout0_run, [](RunRecord& run) { run.accesses.back().value = 0; }, "release"},
    {"access_after_release", layout1_run,
     [](RunRecord& run) {
         // The port is a valid register at the right base, so only its place after the release is
         // wrong.
         run.accesses.push_back({true, 0x2C0, 3});
     },
     "after the release"},
    {"time_before_date", layout1_run,
     [](RunRecord& run) { std::swap(run.clock_calls[0], run.clock_calls[1]); }, "first DOS clock call"},
    {"date_set_twice", layout1_run, [](RunRecord& run) { run.clock_calls.push_back(run.clock_calls[0]); },
     "3 times"},
    {"year_without_century", layout1_run, [](RunRecord& run) { run.clock_calls[0].first = 87; }, "set date"},
    {"seconds_off", layout0_run, [](RunRecord& run) { ++run.clock_calls[1].third; }, "set time"},
    {"hundredths_not_zero", layout1_run, [](RunRecord& run) { run.clock_calls[1].fourth = 3; }, "set time"},
    {"clock_set_before_release", layout1_run, [](RunRecord& run) { run.clock_calls[0].accesses_before -= 1; },
     "after the release"},
    {"report_digit_changed", layout0_run, [](RunRecord& run) { run.output[run.output.size() - 3] = '9'; },
     "report"},
    {"report_leading_zero", layout1_run, [](RunRecord& run) { run.output.insert(43, "0"); }, "report"},
    {"report_cut_short", layout1_run, [](RunRecord& run) { run.output.resize(run.output.size() - 2); },
     "report"},
    {"exit_status_usage", layout1_run, [](RunRecord& run) { run.terminate_status = run.returned_status = 2; },
     "status 2"},
    {"status_not_passed_on", layout1_run, [](RunRecord& run) { run.returned_status = 1; }, "returned status"},
    {"completed_run_complains", layout1_run, [](RunRecord& run) { run.complaint = "busy"; }, "complains"},
    // A faulty card's digits (odd_digits), which DOS refuses: the run says so and fails.
    {"refusal_untold", layout0_run, [](RunRecord& run) { run.complaint.clear(); }, "complains"},
    {"refusal_ends_well", second_base_run,
     [](RunRecord& run) { run.terminate_status = run.returned_status = 0; }, "ended with status 0"},
    {"year_rule_fails_the_run", year_rule_run,
     [](RunRecord& run) {
         // Status and complaint agree with each other as in a real refusal; what is wrong is
         // treating 1926 as one.
         run.terminate_status = run.returned_status = 1;
         run.complaint = "DOS refused the date";
     },
     "ended with status 1"},
    {"ended_twice", layout1_run, [](RunRecord& run) { run.terminations = 2; }, "2 times"},
    {"call_after_the_end", layout1_run, [](RunRecord& run) { run.calls_after_termination = 1; },
     "after the run ended"},
    {"string_without_dollar", layout1_run, [](RunRecord& run) { run.strings_without_end_marker = 1; },
     "\"$\""},
    {"gave_up_early", stays_busy_run, [](RunRecord& run) { run.accesses.resize(run.accesses.size() - 3); },
     "before the bound"},
    {"busy_card_reported_done", stays_busy_run,
     [](RunRecord& run) { run.terminate_status = run.returned_status = 0; }, "status 0"},
    {"busy_card_clock_set", stays_busy_run,
     [](RunRecord& run) {
         // The run gave up before reading digits, so a single clock call of any content is a
         // breach.
         run.clock_calls.push_back({ClockCall::Kind::set_date, 1900, 0, 0, 0, 0});
     },
     "clock was set"},
    {"unknown_layout_prints", unknown_layout_run, [](RunRecord& run) { run.output = "\r\n"; }, "printed"},
    {"no_card_without_reason", no_card_run, [](RunRecord& run) { run.complaint.clear(); }, "says nothing"},
};

// The case names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Checker, FaultyRuns, ::testing::ValuesIn(faults),
                         [](const auto& test) { return std::string{test.param.name}; });

} // namespace
} // namespace kestimar::fuzzing
