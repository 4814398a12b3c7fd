/*
 * Checks the text of clock-set and clock-adjust lines against literal expectations, closing
 * newline included. Each table row supplies an instant and a clock id, which go through
 * clock_set_line together; the adjust modes are checked inline.
 */
#include "trap/clock_trace.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace kestimar {
namespace {

struct ClockSetCase {
    std::string name;
    RequestedInstant instant;
    int clock_id;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in failures instead
// of its raw bytes.
void PrintTo(const ClockSetCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class ClockSetLine : public ::testing::TestWithParam<ClockSetCase> {};

TEST_P(ClockSetLine, GivesUnixSecondsAndNineDigitsOfNanoseconds)
{
    EXPECT_EQ(clock_set_line(GetParam().instant, GetParam().clock_id).text(), GetParam().expected);
}

// The last function turns each row's name into the test's suffix, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, ClockSetLine,
    ::testing::Values(
        ClockSetCase{"whole_second", {552384303, 0}, realtime_clock_id, "clock-set 552384303.000000000\n"},
        ClockSetCase{"leading_zeros_kept", {1, 5}, realtime_clock_id, "clock-set 1.000000005\n"},
        ClockSetCase{"last_nanosecond", {0, 999'999'999}, realtime_clock_id, "clock-set 0.999999999\n"},
        ClockSetCase{"latest_second",
                     {std::numeric_limits<std::int64_t>::max(), 1},
                     realtime_clock_id,
                     "clock-set 9223372036854775807.000000001\n"},
        // Only CLOCK_REALTIME is the wall clock; another id is named on the line.
        ClockSetCase{"other_clock", {10, 0}, 1, "clock-set 10.000000000 clock 1\n"},
        ClockSetCase{"dynamic_clock", {10, 0}, -5, "clock-set 10.000000000 clock -5\n"}),
    [](const auto& row) { return row.param.name; });

TEST(ClockAdjustLine, GivesTheModesInHex)
{
    EXPECT_EQ(clock_adjust_line(0x0002).text(), "clock-adjust 0x0002\n");
    EXPECT_EQ(clock_adjust_line(0x2101).text(), "clock-adjust 0x2101\n");
    // A value wider than the four-digit padding is printed whole, not cut to 0x2345.
    EXPECT_EQ(clock_adjust_line(0x12345).text(), "clock-adjust 0x12345\n");
}

} // namespace
} // namespace kestimar
