/*
 * Pins the exact text of the trace lines for clock, port-permission and refused calls, down to
 * spacing, digits and the closing newline. The tests hand values straight to the line builders and
 * compare text(), so a change of format shows up here.
 */
#include "trap/calls/call_trace.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace kestimar {
namespace {

struct ClockSetCase {
    std::string name;
    RequestedInstant instant;
    std::string expected;
};

void PrintTo(const ClockSetCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class ClockSetLine : public ::testing::TestWithParam<ClockSetCase> {};

TEST_P(ClockSetLine, GivesUnixSecondsAndNineDigitsOfNanoseconds)
{
    EXPECT_EQ(clock_set_line(GetParam().instant).text(), GetParam().expected);
}

// The fraction is padded to nine digits: 5 nanoseconds print as 000000005, since .5 would read as
// half a second. The largest second takes 19 digits, which the line must have room for.
INSTANTIATE_TEST_SUITE_P(
    Lines, ClockSetLine,
    ::testing::Values(ClockSetCase{"whole_second", {552384303, 0}, "clock-set 552384303.000000000\n"},
                      ClockSetCase{"leading_zeros_kept", {1, 5}, "clock-set 1.000000005\n"},
                      ClockSetCase{"last_nanosecond", {0, 999'999'999}, "clock-set 0.999999999\n"},
                      ClockSetCase{"latest_second",
                                   {std::numeric_limits<std::int64_t>::max(), 1},
                                   "clock-set 9223372036854775807.000000001\n"}),
    [](const auto& row) { return row.param.name; });

TEST(ClockAdjustLine, GivesTheModesInHex)
{
    // Four digits are a minimum, not a width to cut to: 0x12345 keeps its fifth.
    EXPECT_EQ(clock_adjust_line(0x0002).text(), "clock-adjust 0x0002\n");
    EXPECT_EQ(clock_adjust_line(0x2101).text(), "clock-adjust 0x2101\n");
    EXPECT_EQ(clock_adjust_line(0x12345).text(), "clock-adjust 0x12345\n");
}

TEST(PortPermissionLines, GiveTheRangeAsAskedFor)
{
    // The port has at least three hex digits in capitals, while the count and the last argument
    // are decimal. That argument is printed with its sign, so -1 is not turned into 1.
    EXPECT_EQ(ioperm_line(0x2C0, 16, 1).text(), "ioperm 0x2C0 16 1\n");
    EXPECT_EQ(ioperm_line(0x80, 1, 0).text(), "ioperm 0x080 1 0\n");
    EXPECT_EQ(ioperm_line(0xFFFF, 1, -1).text(), "ioperm 0xFFFF 1 -1\n");
    EXPECT_EQ(iopl_line(3).text(), "iopl 3\n");
}

TEST(ClockZoneLine, GivesMinutesWestAndTheDaylightSavingType)
{
    EXPECT_EQ(clock_zone_line({300, 1}).text(), "clock-zone 300 1\n");
    EXPECT_EQ(clock_zone_line({-330, 0}).text(), "clock-zone -330 0\n");
}

// The error is passed as a positive errno, unlike the negated answers of the argument rules. On
// Linux EOPNOTSUPP and ENOTSUP are the same number, so the last line also settles which name is
// printed.
TEST(RefusedLine, NamesTheCallAndTheErrorAsErrnoNamesIt)
{
    EXPECT_EQ(refused_line("clock_settime", EINVAL).text(), "refused clock_settime EINVAL\n");
    EXPECT_EQ(refused_line("ioctl TIOCSTI", EPERM).text(), "refused ioctl TIOCSTI EPERM\n");
    EXPECT_EQ(refused_line("clock_adjtime", EOPNOTSUPP).text(), "refused clock_adjtime EOPNOTSUPP\n");
}

} // namespace
} // namespace kestimar
