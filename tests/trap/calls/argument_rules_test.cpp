/*
 * Checks the functions that answer port-permission, clock and terminal calls from the values
 * handed to them, with results such as 0, a negated errno or an optional instant. Most checks are
 * tables: a row goes through a parameterised fixture to one test body, which calls the function
 * and compares its result with the row's expected value. Rules that weigh a new time against the
 * machine's state take both clock readings from the constant now, so the outcome does not depend
 * on when the tests run.
 */
#include "trap/calls/argument_rules.hpp"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/timex.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace kestimar {

// GoogleTest finds this by argument-dependent lookup, which searches the type's own namespace and
// does not follow into an unnamed one. Moved below into the unnamed namespace, it would be missed,
// and a failed comparison would show raw bytes instead of seconds and nanoseconds.
void PrintTo(const RequestedInstant& instant, std::ostream* stream)
{
    *stream << instant.seconds << " s " << instant.nanoseconds << " ns";
}

namespace {

// Clock ids as the C library makes them for a process's CPU clock and for a
// clock device's descriptor.
constexpr std::int32_t cpu_clock_of_process(std::int32_t pid)
{
    // The complement makes the id negative, which sets it apart from the fixed clock numbers, and
    // the low three bits carry the type. For pid 0 this gives 0xFFFFFFF8 | 2, which is -6; for pid
    // 1234 it gives -9878. The shift is done unsigned so that no negative value is shifted.
    return static_cast<std::int32_t>((~static_cast<std::uint32_t>(pid) << 3) | 2U);
}
constexpr std::int32_t clock_of_descriptor(std::int32_t fd)
{
    // Differs from a CPU clock in the low bits alone: descriptor 3 gives -32 | 3 = -29, and
    // descriptor 0 gives -5. The two kinds can thus be told apart by the bits 2 and 3, not by the
    // sign.
    return static_cast<std::int32_t>((~static_cast<std::uint32_t>(fd) << 3) | 3U);
}

// A machine up for 1000 seconds on 4 July 1987.
const ClockReadings now{{552384303, 500}, {1000, 0}};

// Both numbers are 64 bits wide, as wide as the registers, so that a row can hold a sum that
// wraps.
struct PortRangeCase {
    std::string name;
    std::uint64_t from;
    std::uint64_t count;
    std::int64_t expected;
};

// Names the row in GoogleTest's messages; without it the struct would be dumped as bytes. The
// other row types below have the same overload for the same reason.
void PrintTo(const PortRangeCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class IopermAnswer : public ::testing::TestWithParam<PortRangeCase> {};

TEST_P(IopermAnswer, GrantsNothingRefusesAsTheKernel)
{
    EXPECT_EQ(ioperm_answer(GetParam().from, GetParam().count), GetParam().expected);
}

constexpr auto huge = std::numeric_limits<std::uint64_t>::max();

// The end of the range, from + count, may reach 0x10000 but not pass it: 0xFFFF + 1 is granted,
// 0xFFFF + 2 is not. In both wrapping rows the sum comes round to 1, which a test of the end alone
// would take for a low port. The row's name becomes part of the test's name, so it must be unique
// in the table and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ranges, IopermAnswer,
                         ::testing::Values(PortRangeCase{"first_base", 0x2C0, 16, 0},
                                           PortRangeCase{"second_base", 0x340, 16, 0},
                                           PortRangeCase{"whole_port_space", 0, 0x10000, 0},
                                           PortRangeCase{"last_port", 0xFFFF, 1, 0},
                                           PortRangeCase{"past_last_port", 0xFFFF, 2, -EINVAL},
                                           PortRangeCase{"starts_past_last_port", 0x10000, 1, -EINVAL},
                                           PortRangeCase{"empty", 0x2C0, 0, -EINVAL},
                                           PortRangeCase{"from_wraps", huge, 2, -EINVAL},
                                           PortRangeCase{"count_wraps", 2, huge, -EINVAL}),
                         [](const auto& row) { return row.param.name; });

// Levels 3 and 4 stand on either side of the limit. 0xFFFFFFFF is what a caller's -1 becomes as an
// unsigned int: it has to be refused as too large, not let through as a negative number below 3.
TEST(IoplAnswer, LevelsUpToThreeOnly)
{
    EXPECT_EQ(iopl_answer(0), 0);
    EXPECT_EQ(iopl_answer(3), 0);
    EXPECT_EQ(iopl_answer(4), -EINVAL);
    EXPECT_EQ(iopl_answer(0xFFFFFFFF), -EINVAL);
    // The level is an unsigned int: bits above it in the register are not looked at.
    EXPECT_EQ(iopl_answer(0x1'0000'0003), 0);
}

// The unit of the fraction depends on the fixture that runs the row: nanoseconds for the timespec,
// microseconds for the timeval. An expected nullopt means that the value is refused.
struct InstantCase {
    std::string name;
    std::int64_t seconds;
    std::int64_t fraction;
    std::optional<RequestedInstant> expected;
};

void PrintTo(const InstantCase& row, std::ostream* stream)
{
    *stream << row.name;
}

// Two fixtures over one row type, since the same fraction can be good in one unit and bad in the
// other: 1'000'000 is a millisecond in a timespec but a whole second in a timeval.
class InstantFromTimespec : public ::testing::TestWithParam<InstantCase> {};
class InstantFromTimeval : public ::testing::TestWithParam<InstantCase> {};

TEST_P(InstantFromTimespec, TakesWhatTheKernelTakes)
{
    EXPECT_EQ(instant_from_timespec(GetParam().seconds, GetParam().fraction), GetParam().expected);
}

TEST_P(InstantFromTimeval, TakesWhatTheKernelTakes)
{
    EXPECT_EQ(instant_from_timeval(GetParam().seconds, GetParam().fraction), GetParam().expected);
}

// The fraction must lie between 0 and 999'999'999. A whole second in it is refused, not carried
// into the seconds, and a negative one is not borrowed from them.
INSTANTIATE_TEST_SUITE_P(Values, InstantFromTimespec,
                         ::testing::Values(InstantCase{"epoch", 0, 0, RequestedInstant{0, 0}},
                                           InstantCase{"last_nanosecond", 552384303, 999'999'999,
                                                       RequestedInstant{552384303, 999'999'999}},
                                           InstantCase{"whole_second_of_fraction", 552384303, 1'000'000'000,
                                                       std::nullopt},
                                           InstantCase{"negative_fraction", 552384303, -1, std::nullopt},
                                           InstantCase{"before_epoch", -1, 0, std::nullopt}),
                         [](const auto& row) { return row.param.name; });

// Here the result is scaled to nanoseconds: 999'999 microseconds become 999'999'000, and 1 becomes
// 1000. The bounds apply to the microseconds as given, before scaling. The prefix Values may be
// used again because it belongs to another fixture.
INSTANTIATE_TEST_SUITE_P(Values, InstantFromTimeval,
                         ::testing::Values(InstantCase{"epoch", 0, 0, RequestedInstant{0, 0}},
                                           InstantCase{"last_microsecond", 552384303, 999'999,
                                                       RequestedInstant{552384303, 999'999'000}},
                                           InstantCase{"one_microsecond", 7, 1, RequestedInstant{7, 1000}},
                                           InstantCase{"whole_second_of_fraction", 552384303, 1'000'000,
                                                       std::nullopt},
                                           InstantCase{"negative_fraction", 552384303, -1, std::nullopt},
                                           InstantCase{"before_epoch", -1, 0, std::nullopt}),
                         [](const auto& row) { return row.param.name; });

// A plain test may share the parameterised fixture's name, because GoogleTest registers that one's
// tests under Values/InstantFromTimespec.
TEST(InstantFromTimespec, StopsWhereTheKernelStopsTheWallClock)
{
    // 2^63 nanoseconds in whole seconds, less 30 years of 365 days.
    constexpr std::int64_t limit = 9'223'372'036LL - 30LL * 365 * 86'400;
    // The limit comes to 9'223'372'036 - 946'080'000 = 8'277'292'036, the number the later tables
    // write out. It is the first second refused, so the last nanosecond before it still passes.
    // The parentheses keep the macro from splitting its argument at the comma inside the braces.
    EXPECT_EQ(instant_from_timespec(limit - 1, 999'999'999), (RequestedInstant{limit - 1, 999'999'999}));
    EXPECT_EQ(instant_from_timespec(limit, 0), std::nullopt);
    // Turned into nanoseconds, this many seconds would overflow 64 bits, so the refusal has to
    // come from comparing seconds.
    EXPECT_EQ(instant_from_timespec(std::numeric_limits<std::int64_t>::max(), 0), std::nullopt);
}

struct ClockKindCase {
    std::string name;
    std::int32_t clock_id;
    ClockKind expected;
};

void PrintTo(const ClockKindCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class ClockKindOf : public ::testing::TestWithParam<ClockKindCase> {};

TEST_P(ClockKindOf, TellsTheClocksAsTheKernelDoes)
{
    EXPECT_EQ(clock_kind(GetParam().clock_id), GetParam().expected);
}

// Non-negative ids are known one by one: 11 (TAI) is a clock while its neighbours 10 and 12 are
// not, so a plain upper bound would not do. Negative ids are told by their low bits: -6 and -9878
// are CPU clocks, -29 and -5 are devices.
INSTANTIATE_TEST_SUITE_P(
    Ids, ClockKindOf,
    ::testing::Values(ClockKindCase{"realtime", CLOCK_REALTIME, ClockKind::wall},
                      ClockKindCase{"monotonic", CLOCK_MONOTONIC, ClockKind::fixed},
                      ClockKindCase{"process_cputime", CLOCK_PROCESS_CPUTIME_ID, ClockKind::fixed},
                      ClockKindCase{"boottime", CLOCK_BOOTTIME, ClockKind::fixed},
                      ClockKindCase{"boottime_alarm", CLOCK_BOOTTIME_ALARM, ClockKind::fixed},
                      ClockKindCase{"tai", CLOCK_TAI, ClockKind::fixed},
                      ClockKindCase{"retired_ten", 10, ClockKind::unknown},
                      ClockKindCase{"twelve", 12, ClockKind::unknown},
                      ClockKindCase{"sixteen", 16, ClockKind::unknown},
                      ClockKindCase{"largest", std::numeric_limits<std::int32_t>::max(), ClockKind::unknown},
                      ClockKindCase{"cpu_clock_of_this_process", cpu_clock_of_process(0), ClockKind::cpu},
                      ClockKindCase{"cpu_clock_of_process_1234", cpu_clock_of_process(1234), ClockKind::cpu},
                      ClockKindCase{"clock_device_on_3", clock_of_descriptor(3), ClockKind::device},
                      ClockKindCase{"clock_device_on_0", clock_of_descriptor(0), ClockKind::device}),
    [](const auto& row) { return row.param.name; });

// A given time of nullopt stands for a pointer whose memory could not be read, which is not the
// same as a time with bad values.
struct ClockSettimeCase {
    std::string name;
    std::int32_t clock_id;
    std::optional<GivenTime> given;
    std::int64_t expected;
};

void PrintTo(const ClockSettimeCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class ClockSettimeAnswer : public ::testing::TestWithParam<ClockSettimeCase> {};

TEST_P(ClockSettimeAnswer, IsTheKernelsForRoot)
{
    EXPECT_EQ(clock_settime_answer(GetParam().clock_id, GetParam().given, now), GetParam().expected);
}

// The rows fix the order of the checks as well as their results. A clock that cannot be set gives
// EINVAL even when the time is unreadable, whereas a CPU clock has its time read first: EFAULT if
// that fails, EPERM if it succeeds. For the wall clock, the time must not be earlier than now's
// monotonic 1000 seconds: 1000 s 0 ns passes, 999 s 999'999'999 ns does not.
INSTANTIATE_TEST_SUITE_P(
    Settime, ClockSettimeAnswer,
    ::testing::Values(
        ClockSettimeCase{"wall_clock", CLOCK_REALTIME, GivenTime{552384303, 0}, 0},
        ClockSettimeCase{"wall_clock_at_monotonic", CLOCK_REALTIME, GivenTime{1000, 0}, 0},
        // The time since boot would come out negative.
        ClockSettimeCase{"wall_clock_before_monotonic", CLOCK_REALTIME, GivenTime{999, 999'999'999}, -EINVAL},
        ClockSettimeCase{"whole_second_of_nanoseconds", CLOCK_REALTIME, GivenTime{552384303, 1'000'000'000},
                         -EINVAL},
        ClockSettimeCase{"negative_nanoseconds", CLOCK_REALTIME, GivenTime{552384303, -1}, -EINVAL},
        ClockSettimeCase{"negative_second", CLOCK_REALTIME, GivenTime{-1, 0}, -EINVAL},
        ClockSettimeCase{"past_the_wall_clock_limit", CLOCK_REALTIME, GivenTime{8'277'292'036, 0}, -EINVAL},
        ClockSettimeCase{"unreadable_time", CLOCK_REALTIME, std::nullopt, -EFAULT},
        // No call sets these: the kernel says so before it reads the time.
        ClockSettimeCase{"monotonic", CLOCK_MONOTONIC, GivenTime{552384303, 0}, -EINVAL},
        ClockSettimeCase{"monotonic_unreadable_time", CLOCK_MONOTONIC, std::nullopt, -EINVAL},
        ClockSettimeCase{"tai", CLOCK_TAI, GivenTime{552384303, 0}, -EINVAL},
        ClockSettimeCase{"no_such_clock", 12, GivenTime{552384303, 0}, -EINVAL},
        ClockSettimeCase{"negative_id_past_the_clocks", 1'000'000, GivenTime{552384303, 0}, -EINVAL},
        ClockSettimeCase{"cpu_clock", cpu_clock_of_process(0), GivenTime{552384303, 0}, -EPERM},
        ClockSettimeCase{"cpu_clock_unreadable_time", cpu_clock_of_process(0), std::nullopt, -EFAULT},
        ClockSettimeCase{"clock_device", clock_of_descriptor(3), GivenTime{552384303, 0}, -EPERM}),
    [](const auto& row) { return row.param.name; });

// The braces in the rows follow the order of the fields, and the two sides differ: the call holds
// the time and then the zone, the answer holds the result, then the zone set, then the time set.
struct TimeOfDayCase {
    std::string name;
    TimeOfDayCall call;
    TimeOfDayAnswer expected;
};

void PrintTo(const TimeOfDayCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class SettimeofdayAnswer : public ::testing::TestWithParam<TimeOfDayCase> {};

TEST_P(SettimeofdayAnswer, SetsAsTheKernelDoes)
{
    const TimeOfDayAnswer answer = settimeofday_answer(GetParam().call, now);
    const TimeOfDayAnswer& expected = GetParam().expected;
    EXPECT_EQ(answer.answer, expected.answer);
    EXPECT_EQ(answer.time_set, expected.time_set);
    // Must stop the test on a mismatch: the lines below read through the answer's zone, which may
    // be empty when a zone was expected.
    ASSERT_EQ(answer.zone_set.has_value(), expected.zone_set.has_value());
    if (expected.zone_set) {
        EXPECT_EQ(answer.zone_set->minutes_west, expected.zone_set->minutes_west);
        EXPECT_EQ(answer.zone_set->dst_time, expected.zone_set->dst_time);
    }
}

// A part of the call has three states: not given, as here; given and read, as time_of and zone_of
// make it; and given but unreadable, written in the rows as {true, std::nullopt}.
constexpr GivenPart<GivenTime> no_time{};
constexpr GivenPart<GivenZone> no_zone{};
GivenPart<GivenTime> time_of(std::int64_t seconds, std::int64_t microseconds)
{
    return {true, GivenTime{seconds, microseconds}};
}
GivenPart<GivenZone> zone_of(std::int32_t minutes_west, std::int32_t dst_time)
{
    return {true, GivenZone{minutes_west, dst_time}};
}

// An error does not mean that nothing was set, so the rows check the answer and both effects. In
// the last row the zone {60, 0} is set, then second 5 is refused for being before 1000. A bad
// fraction or an unreadable part leaves both unset. A zone may lie 15 hours, 900 minutes, to
// either side; 901 is refused. Microseconds come out as nanoseconds: 654'321 gives 654'321'000.
INSTANTIATE_TEST_SUITE_P(
    Inputs, SettimeofdayAnswer,
    ::testing::Values(
        TimeOfDayCase{"time",
                      {time_of(552384303, 654321), no_zone},
                      {0, std::nullopt, RequestedInstant{552384303, 654'321'000}}},
        TimeOfDayCase{"nothing", {no_time, no_zone}, {0, std::nullopt, std::nullopt}},
        TimeOfDayCase{"zone", {no_time, zone_of(300, 1)}, {0, GivenZone{300, 1}, std::nullopt}},
        TimeOfDayCase{
            "zone_15_hours_east", {no_time, zone_of(-900, 0)}, {0, GivenZone{-900, 0}, std::nullopt}},
        TimeOfDayCase{
            "zone_past_15_hours", {no_time, zone_of(901, 0)}, {-EINVAL, std::nullopt, std::nullopt}},
        TimeOfDayCase{"time_and_zone",
                      {time_of(552384303, 0), zone_of(-330, 0)},
                      {0, GivenZone{-330, 0}, RequestedInstant{552384303, 0}}},
        TimeOfDayCase{"whole_second_of_microseconds",
                      {time_of(552384303, 1'000'000), no_zone},
                      {-EINVAL, std::nullopt, std::nullopt}},
        TimeOfDayCase{"negative_microseconds",
                      {time_of(552384303, -1), zone_of(0, 0)},
                      {-EINVAL, std::nullopt, std::nullopt}},
        TimeOfDayCase{
            "unreadable_time", {{true, std::nullopt}, zone_of(0, 0)}, {-EFAULT, std::nullopt, std::nullopt}},
        // The time is checked for its fraction before the zone is read.
        TimeOfDayCase{"bad_fraction_then_unreadable_zone",
                      {time_of(1, 2'000'000), {true, std::nullopt}},
                      {-EINVAL, std::nullopt, std::nullopt}},
        TimeOfDayCase{"unreadable_zone",
                      {time_of(552384303, 0), {true, std::nullopt}},
                      {-EFAULT, std::nullopt, std::nullopt}},
        // The kernel sets the zone, then refuses a time before the monotonic reading.
        TimeOfDayCase{"zone_then_time_too_early",
                      {time_of(5, 0), zone_of(60, 0)},
                      {-EINVAL, GivenZone{60, 0}, std::nullopt}}),
    [](const auto& row) { return row.param.name; });

struct ModesCase {
    std::string name;
    std::uint32_t modes;
    bool only_reads;
};

void PrintTo(const ModesCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class AdjustmentOnlyReads : public ::testing::TestWithParam<ModesCase> {};

TEST_P(AdjustmentOnlyReads, ReadOnlyModes)
{
    EXPECT_EQ(adjustment_only_reads(GetParam().modes), GetParam().only_reads);
}

// ADJ_NANO is the very bit, 0x2000, that turns the single-shot change 0x8001 into the read 0xA001.
// By itself it selects a unit and counts as a change, so the bit cannot be tested without the rest
// of the adjtime form.
INSTANTIATE_TEST_SUITE_P(
    Reads, AdjustmentOnlyReads,
    ::testing::Values(ModesCase{"none", 0, true}, ModesCase{"adjtime_read", ADJ_OFFSET_SS_READ, true},
                      // The adjtime form looks at no other bit but the offset it injects.
                      ModesCase{"adjtime_read_with_frequency", ADJ_OFFSET_SS_READ | ADJ_FREQUENCY, true},
                      ModesCase{"adjtime_read_with_set_offset", ADJ_OFFSET_SS_READ | ADJ_SETOFFSET, false},
                      ModesCase{"adjtime_change", ADJ_OFFSET_SINGLESHOT, false},
                      ModesCase{"frequency", ADJ_FREQUENCY, false}, ModesCase{"nano_alone", ADJ_NANO, false},
                      ModesCase{"status", ADJ_STATUS, false},
                      ModesCase{"set_offset", ADJ_SETOFFSET | ADJ_NANO, false}),
    [](const auto& row) { return row.param.name; });

struct AdjustmentCase {
    std::string name;
    Adjustment adjustment;
    std::int64_t expected;
};

void PrintTo(const AdjustmentCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class AdjustmentError : public ::testing::TestWithParam<AdjustmentCase> {};

TEST_P(AdjustmentError, IsTheKernelsForRoot)
{
    EXPECT_EQ(adjustment_error(GetParam().adjustment, now), GetParam().expected);
}

// The tick of 10'000 lies midway in the accepted range, so that a row made here is judged on its
// modes.
Adjustment with_modes(std::uint32_t modes)
{
    return Adjustment{modes, 0, 10'000, {}};
}
// The tick stays 0, which is out of range for ADJ_TICK: it must not be looked at unless its mode
// is set.
Adjustment with_frequency(std::int64_t frequency)
{
    return Adjustment{ADJ_FREQUENCY, frequency, 0, {}};
}
Adjustment with_tick(std::int64_t tick)
{
    return Adjustment{ADJ_TICK, 0, tick, {}};
}
Adjustment with_offset(std::uint32_t modes, std::int64_t seconds, std::int64_t fraction)
{
    return Adjustment{ADJ_SETOFFSET | modes, 0, 0, {seconds, fraction}};
}

// An offset is judged first by its fraction, in the unit of its modes, then by the time it leads
// to from now. With 999 - 552384303 seconds the wall clock would land on 999 s 500 ns, before the
// monotonic 1000 s, and is refused. The largest 64-bit offset must be refused too, without the sum
// wrapping round to a negative or plausible time.
INSTANTIATE_TEST_SUITE_P(
    Changes, AdjustmentError,
    ::testing::Values(
        AdjustmentCase{"status", with_modes(ADJ_STATUS), 0},
        AdjustmentCase{"adjtime_change", with_modes(ADJ_OFFSET_SINGLESHOT), 0},
        // The adjtime bit without its single-shot offset is no form the kernel knows.
        AdjustmentCase{"adjtime_bit_alone", with_modes(0x8000), -EINVAL},
        AdjustmentCase{"frequency_at_its_limit", with_frequency(140'737), 0},
        AdjustmentCase{"frequency_at_its_negative_limit", with_frequency(-140'737), 0},
        AdjustmentCase{"frequency_past_its_limit", with_frequency(140'738), -EINVAL},
        AdjustmentCase{"frequency_past_its_negative_limit", with_frequency(-140'738), -EINVAL},
        AdjustmentCase{"shortest_tick", with_tick(9'000), 0},
        AdjustmentCase{"longest_tick", with_tick(11'000), 0},
        AdjustmentCase{"tick_too_short", with_tick(8'999), -EINVAL},
        AdjustmentCase{"tick_too_long", with_tick(11'001), -EINVAL},
        AdjustmentCase{"offset_in_microseconds", with_offset(0, -5, 999'999), 0},
        AdjustmentCase{"offset_whole_second_of_microseconds", with_offset(0, 1, 1'000'000), -EINVAL},
        AdjustmentCase{"offset_in_nanoseconds", with_offset(ADJ_NANO, 1, 999'999'999), 0},
        AdjustmentCase{"offset_whole_second_of_nanoseconds", with_offset(ADJ_NANO, 1, 1'000'000'000),
                       -EINVAL},
        AdjustmentCase{"offset_negative_fraction", with_offset(ADJ_NANO, 1, -1), -EINVAL},
        // Back past the monotonic reading of 1000 seconds, or beyond the wall clock's limit.
        AdjustmentCase{"offset_to_the_monotonic_reading",
                       with_offset(ADJ_NANO, 1000 - 552384303, 999'999'500), 0},
        AdjustmentCase{"offset_before_the_monotonic_reading", with_offset(ADJ_NANO, 999 - 552384303, 0),
                       -EINVAL},
        AdjustmentCase{"offset_past_the_wall_clock_limit", with_offset(0, 8'277'292'036, 0), -EINVAL},
        AdjustmentCase{"offset_that_overflows", with_offset(0, std::numeric_limits<std::int64_t>::max(), 0),
                       -EINVAL}),
    [](const auto& row) { return row.param.name; });

// The errors differ from those of clock_settime for the same clocks: a monotonic clock gives
// EINVAL there and EOPNOTSUPP here, a CPU clock EPERM there and EOPNOTSUPP here. Unknown ids give
// EINVAL and device clocks EPERM in both, so the two sets of answers cannot be merged.
TEST(ClockAdjtimeClockError, OnlyTheWallClockIsAdjusted)
{
    EXPECT_EQ(clock_adjtime_clock_error(CLOCK_REALTIME), 0);
    // Clocks the kernel keeps and adjusts through no call.
    EXPECT_EQ(clock_adjtime_clock_error(CLOCK_MONOTONIC), -EOPNOTSUPP);
    EXPECT_EQ(clock_adjtime_clock_error(CLOCK_BOOTTIME), -EOPNOTSUPP);
    EXPECT_EQ(clock_adjtime_clock_error(cpu_clock_of_process(0)), -EOPNOTSUPP);
    EXPECT_EQ(clock_adjtime_clock_error(10), -EINVAL);
    EXPECT_EQ(clock_adjtime_clock_error(16), -EINVAL);
    EXPECT_EQ(clock_adjtime_clock_error(clock_of_descriptor(3)), -EPERM);
}

// The result is the request's name when it is refused and nullopt when it may go through. The last
// three requests read settings, window size and waiting input, which ordinary programs need.
TEST(RefusedTerminalRequest, InputInjectionAndTerminalTakeOverOnly)
{
    EXPECT_EQ(refused_terminal_request(TIOCSTI), "TIOCSTI");
    EXPECT_EQ(refused_terminal_request(TIOCLINUX), "TIOCLINUX");
    EXPECT_EQ(refused_terminal_request(TIOCCONS), "TIOCCONS");
    EXPECT_EQ(refused_terminal_request(TIOCSCTTY), "TIOCSCTTY");
    // The request is an unsigned int: what lies above it in the register is not looked at.
    EXPECT_EQ(refused_terminal_request(0xFFFF'FFFF'0000'0000ULL | TIOCSTI), "TIOCSTI");
    EXPECT_EQ(refused_terminal_request(TCGETS), std::nullopt);
    EXPECT_EQ(refused_terminal_request(TIOCGWINSZ), std::nullopt);
    EXPECT_EQ(refused_terminal_request(FIONREAD), std::nullopt);
}

} // namespace
} // namespace kestimar
