// The DOS side: what the system clock is asked for, what the report prints,
// and what a DOS clock takes.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "dos/clock_update.hpp"
#include "dos/dos_clock_rules.hpp"
#include "dos/report.hpp"
#include "support/case_name.hpp"
#include "support/recording_dos.hpp"

namespace kestimar {
namespace {

using testing::DateCall;
using testing::PrintTo;
using testing::RecordingDos;
using testing::TimeCall;

// Checks how a reading made of separate tens and units digits becomes a number, a pair of DOS
// clock calls and a printed report. A test puts a reading into a ProgramState, runs one function
// against a fresh RecordingDos, then looks at the calls or the text it gathered. Digits above nine
// run through the tables on purpose, because the code under test carries them along instead of
// refusing them. The date and time limits are tested apart from that path, on plain numbers.
constexpr TwoDigitValue digits(int tens, int units)
{
    // The casts narrow without a check: an argument of 256 would arrive as 0.
    return TwoDigitValue::of(static_cast<std::uint8_t>(tens), static_cast<std::uint8_t>(units));
}

// The number is ten times the tens plus the units, with no limit of nine on either: 1 and 12 give
// 10 + 12 = 22, and 15 and 15 give 150 + 15 = 165.
TEST(DigitsToNumber, TakesDigitsAsTheyCome)
{
    EXPECT_EQ(digits_to_number(digits(8, 7)), 87);
    EXPECT_EQ(digits_to_number(digits(0, 0)), 0);
    EXPECT_EQ(digits_to_number(digits(1, 12)), 22);
    EXPECT_EQ(digits_to_number(digits(10, 5)), 105);
    EXPECT_EQ(digits_to_number(digits(15, 15)), 165);
}

// One reading and the two calls it must lead to. The reading starts with the month and ends with
// the hours, while the expected date runs year, month, day and the time runs hours, minutes,
// seconds, hundredths, so a new row needs its values reordered.
struct ClockCase {
    std::string name;
    ClockReading reading;
    DateCall date;
    TimeCall time;
};

class UpdateSystemClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(UpdateSystemClock, SetsDateThenTimeHundredthsZero)
{
    ProgramState state;
    state.reading = GetParam().reading;
    RecordingDos dos;
    update_system_clock(state, dos);
    // The assertion ends the test here on a wrong count, before the indexing below could run past
    // the end.
    ASSERT_EQ(dos.clock_calls.size(), 2U);
    // std::get throws when the entry holds the other kind of call, so these two lines check the
    // order, date first, as well as the values.
    EXPECT_EQ(std::get<DateCall>(dos.clock_calls[0]), GetParam().date);
    EXPECT_EQ(std::get<TimeCall>(dos.clock_calls[1]), GetParam().time);
}

// Month, day, year, seconds, minutes, hours, as the reading declares them.
INSTANTIATE_TEST_SUITE_P(
    Readings, UpdateSystemClock,
    ::testing::Values(
        ClockCase{"independence_day_1987",
                  {digits(0, 7), digits(0, 4), digits(8, 7), digits(0, 3), digits(0, 5), digits(0, 9)},
                  {1987, 7, 4},
                  {9, 5, 3, 0}},
        ClockCase{"year_99",
                  {digits(1, 2), digits(2, 5), digits(9, 9), digits(5, 8), digits(5, 9), digits(2, 3)},
                  {1999, 12, 25},
                  {23, 59, 58, 0}},
        // No century rule: 00 is 1900 and 26 is 1926.
        ClockCase{"year_00",
                  {digits(0, 1), digits(0, 1), digits(0, 0), digits(0, 0), digits(0, 0), digits(0, 0)},
                  {1900, 1, 1},
                  {0, 0, 0, 0}},
        ClockCase{"year_26",
                  {digits(1, 2), digits(2, 2), digits(2, 6), digits(0, 0), digits(3, 0), digits(1, 2)},
                  {1926, 12, 22},
                  {12, 30, 0, 0}},
        ClockCase{"year_tens_10",
                  {digits(0, 1), digits(0, 1), digits(10, 5), digits(0, 0), digits(0, 0), digits(0, 0)},
                  {2005, 1, 1},
                  {0, 0, 0, 0}},
        // Out-of-range digits go to DOS as they come.
        ClockCase{"out_of_range",
                  {digits(1, 3), digits(15, 15), digits(15, 15), digits(12, 10), digits(6, 0), digits(2, 5)},
                  {2065, 13, 165},
                  {25, 60, 130, 0}}),
    testing::CaseName{});

// The accepted years are 1980 to 2099, and the day is checked against the month's length, leap
// years included. The rows sit on both sides of each limit.
TEST(DosClockRules, TakesWhatMsDosTakes)
{
    struct Date {
        std::uint16_t year;
        std::uint8_t month;
        std::uint8_t day;
        bool accepted;
    };
    // Naming Date in the first row gives the list its element type; the later rows need only
    // braces. The row 2065, 13, 165 is the date that the out_of_range reading produces above.
    for (const Date& date : {Date{1979, 12, 31, false},
                             {1980, 1, 1, true},
                             {2099, 12, 31, true},
                             {2100, 1, 1, false},
                             {1900, 1, 1, false},
                             {2065, 13, 165, false},
                             {1987, 0, 4, false},
                             {1987, 13, 4, false},
                             {1987, 7, 0, false},
                             {1987, 4, 31, false},
                             {1987, 7, 31, true},
                             {1984, 2, 29, true},
                             {1987, 2, 29, false},
                             {2000, 2, 29, true},
                             {2004, 2, 29, true},
                             {2001, 2, 29, false},
                             {2096, 2, 29, true},
                             {1980, 2, 30, false}}) {
        // The int conversions make a failure message show numbers, since a std::uint8_t would be
        // streamed as a character.
        EXPECT_EQ(dos_accepts_date(date.year, date.month, date.day), date.accepted)
            << date.year << '-' << int{date.month} << '-' << int{date.day};
    }
    struct Time {
        std::uint8_t hours, minutes, seconds, hundredths;
        bool accepted;
    };
    // The second row holds the largest accepted value of every field. The four after it each push
    // a single field one past its limit, so a missing check shows up by itself.
    for (const Time& time : {Time{0, 0, 0, 0, true},
                             {23, 59, 59, 99, true},
                             {24, 0, 0, 0, false},
                             {0, 60, 0, 0, false},
                             {0, 0, 60, 0, false},
                             {0, 0, 0, 100, false},
                             {25, 60, 130, 0, false}}) {
        EXPECT_EQ(dos_accepts_time(time.hours, time.minutes, time.seconds, time.hundredths), time.accepted)
            << int{time.hours} << ':' << int{time.minutes} << ':' << int{time.seconds} << '.'
            << int{time.hundredths};
    }
}

// Ends right where the date begins, so a case needs to give only the date and time text.
const std::string banner = "\r\nKESTIMAR     VER. 2.0\r\n\r\nCurrent date is ";
const std::string time_label = "\r\nCurrent time is ";

struct ReportCase {
    std::string name;
    ClockReading reading;
    std::string date;
    std::string time;
};

class PrintReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(PrintReport, PrintsTheDigitsAsTheCardGaveThem)
{
    ProgramState state;
    state.reading = GetParam().reading;
    RecordingDos dos;
    print_report(state, dos);
    // The whole output is compared, so a stray space or a missing CR LF fails too.
    EXPECT_EQ(dos.output, banner + GetParam().date + time_label + GetParam().time + "\r\n");
}

// In digits_past_nine each digit is printed as the character that many places after '0': month 1
// and 12 give "1<". The year is the text "19" followed by its two digits, so 10 and 5 give "19:5",
// where the clock call for the same digits gets 2005.
INSTANTIATE_TEST_SUITE_P(
    Readings, PrintReport,
    ::testing::Values(
        ReportCase{"independence_day_1987",
                   {digits(0, 7), digits(0, 4), digits(8, 7), digits(0, 3), digits(0, 5), digits(0, 9)},
                   "7-4-1987",
                   "9:05:03"},
        ReportCase{"two_digit_fields",
                   {digits(1, 2), digits(2, 5), digits(9, 9), digits(5, 8), digits(5, 9), digits(2, 3)},
                   "12-25-1999",
                   "23:59:58"},
        // The hours' units digit is always written; minutes, seconds and year always have two.
        ReportCase{"midnight_1900",
                   {digits(0, 1), digits(0, 1), digits(0, 0), digits(0, 0), digits(0, 0), digits(0, 0)},
                   "1-1-1900",
                   "0:00:00"},
        // Digits 10 to 15 print as ":;<=>?".
        ReportCase{
            "digits_past_nine",
            {digits(1, 12), digits(10, 2), digits(10, 5), digits(15, 14), digits(11, 13), digits(0, 10)},
            "1<-:2-19:5",
            "::;=:?>"}),
    testing::CaseName{});

// The count is 43 for the banner, 8 for "7-4-1987", 18 for the time label, 7 for "9:05:03" and 2
// for the closing CR LF.
TEST(PrintReport, TheFirstExampleIsSeventyEightBytes)
{
    ProgramState state;
    state.reading = {digits(0, 7), digits(0, 4), digits(8, 7), digits(0, 3), digits(0, 5), digits(0, 9)};
    RecordingDos dos;
    print_report(state, dos);
    EXPECT_EQ(dos.output.size(), 78U);
}

// A units digit of zero stays, so 0 and 0 print "0" and not an empty text.
TEST(PrintValue, LeavesOutOnlyATensDigitOfZero)
{
    for (const auto& [value, shown, shown_full] : {std::tuple{digits(0, 0), "0", "00"},
                                                   {digits(0, 9), "9", "09"},
                                                   {digits(1, 0), "10", "10"},
                                                   {digits(15, 0), "?0", "?0"}}) {
        RecordingDos dos;
        print_value(value, dos);
        EXPECT_EQ(dos.output, shown);
        // A second recorder keeps the full form apart from the text already gathered by the first.
        RecordingDos full;
        print_value_full(value, full);
        EXPECT_EQ(full.output, shown_full);
    }
}

} // namespace
} // namespace kestimar
