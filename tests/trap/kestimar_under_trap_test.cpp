// The real kestimar, unmodified, against the simulated card: under the trap
// it must give the standard output, port accesses and exit status that
// kestimar-sim gives for the same card, and ask for the card's date and time
// as clock changes in the time zone set here.
//
// These are the only tests that start kestimar from a root shell. The trap,
// which runs it unprivileged and catches its port and clock calls, is what
// makes that safe: kestimar never holds port permission or CAP_SYS_TIME, so
// even a call the trap failed to catch would be refused by the kernel. Each
// test first checks that the trap does drop root before it runs kestimar.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/process.hpp"
#include "support/trace_lines.hpp"
#include "trap/trapped_kestimar.hpp"

namespace kestimar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct LocalDate {
    int year;
    int month;
    int day;
    bool operator==(const LocalDate&) const = default;
};

struct LocalTime {
    int hours;
    int minutes;
    int seconds;
    bool operator==(const LocalTime&) const = default;
};

struct CardRow {
    std::string name;
    std::vector<std::string> card;
    std::optional<LocalDate> date_change; // none where DOS refuses the date or nothing is read
    std::optional<LocalTime> time_change;
};

void PrintTo(const CardRow& row, std::ostream* stream)
{
    *stream << row.name;
}

struct Zone {
    std::string name;
    std::string tz;
};

void PrintTo(const Zone& zone, std::ostream* stream)
{
    *stream << zone.tz;
}

// The trace lines before the first port access.
std::vector<std::string> lines_before_first_access(const std::string& trace)
{
    std::vector<std::string> lines = lines_of(trace);
    const auto first_access = std::ranges::find_if(lines, is_port_line);
    lines.erase(first_access, lines.end());
    return lines;
}

long count_starting(const std::string& trace, std::string_view start)
{
    return std::ranges::count_if(lines_of(trace),
                                 [start](const std::string& line) { return line.starts_with(start); });
}

std::vector<std::string> port_lines(const std::string& err)
{
    return lines_where(err, is_port_line);
}

struct ClockSet {
    std::time_t seconds = 0;
    long nanoseconds = -1;
};

std::vector<ClockSet> clock_sets(const std::string& err)
{
    std::vector<ClockSet> sets;
    constexpr std::string_view label = "clock-set ";
    for (const std::string& line : lines_of(err)) {
        if (!line.starts_with(label)) {
            continue;
        }
        ClockSet set;
        const char* end = line.data() + line.size();
        const auto [dot, seconds_error] = std::from_chars(line.data() + label.size(), end, set.seconds);
        if (seconds_error == std::errc{} && dot != end && *dot == '.') {
            std::from_chars(dot + 1, end, set.nanoseconds);
        }
        sets.push_back(set);
    }
    return sets;
}

std::tm local_fields(std::time_t instant)
{
    std::tm fields{};
    localtime_r(&instant, &fields);
    return fields;
}

LocalDate date_of(const std::tm& fields)
{
    return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday};
}

LocalTime time_of(const std::tm& fields)
{
    return {fields.tm_hour, fields.tm_min, fields.tm_sec};
}

int seconds_into_day(const std::tm& fields)
{
    return (fields.tm_hour * 60 + fields.tm_min) * 60 + fields.tm_sec;
}

ProcessResult run_with_zone(std::vector<std::string> argv, const Zone& zone)
{
    ProcessRun run;
    run.argv = std::move(argv);
    run.environment = {{"TZ", zone.tz}};
    return run_process(run);
}

class KestimarUnderTrap : public ::testing::TestWithParam<std::tuple<CardRow, Zone>> {
protected:
    void SetUp() override
    {
        // Before kestimar runs from this shell.
        ASSERT_NO_FATAL_FAILURE(check_trap_drops_root());

        const Zone& zone = std::get<1>(GetParam());
        setenv("TZ", zone.tz.c_str(), 1);
        tzset();
    }
};

TEST_P(KestimarUnderTrap, MatchesTheSimulator)
{
    const auto& [row, zone] = GetParam();
    const ProcessResult simulated = run_with_zone(joined({simulator, "--trace"}, row.card), zone);
    // As the README has it: the trap's trace in a file of its own.
    TemporaryDirectory directory;
    const std::string trace_file = directory.path() + "/trace";
    const std::time_t before = wall_clock_second();
    const ProcessResult trapped = run_with_zone(
        joined(joined({trap, "--trace-file", trace_file, "--timeout", timeout}, row.card), {"--", kestimar}),
        zone);
    const std::time_t after = wall_clock_second();
    ASSERT_FALSE(trapped.hung);
    const std::string trace = file_content(trace_file);

    EXPECT_EQ(trapped.standard_output, simulated.standard_output);
    EXPECT_EQ(trapped.exit_status, simulated.exit_status) << trapped.standard_error;
    EXPECT_EQ(port_lines(trace), port_lines(simulated.standard_error));
    EXPECT_FALSE(port_lines(trace).empty());
    EXPECT_THAT(complaints(trapped.standard_error), ElementsAreArray(complaints(simulated.standard_error)));
    EXPECT_THAT(complaints(trace), ::testing::IsEmpty());

    // Port permission for the card's two places and nothing else, before the
    // first access; never iopl, and no call the kernel would refuse.
    EXPECT_THAT(lines_before_first_access(trace), ElementsAre("ioperm 0x2C0 16 1", "ioperm 0x340 16 1"));
    EXPECT_EQ(count_starting(trace, "ioperm "), 2);
    EXPECT_EQ(count_starting(trace, "iopl "), 0);
    EXPECT_EQ(count_starting(trace, "refused "), 0) << trace;
    EXPECT_EQ(count_starting(trace, "clock-zone "), 0);
    EXPECT_EQ(count_starting(trace, "clock-adjust "), 0);

    const std::vector<ClockSet> sets = clock_sets(trace);
    ASSERT_EQ(sets.size(), (row.date_change ? 1U : 0U) + (row.time_change ? 1U : 0U)) << trace;
    const std::tm first = local_fields(before);
    const std::tm last = local_fields(after);
    const bool same_day = date_of(first) == date_of(last);
    std::size_t next = 0;
    if (row.date_change) {
        // The card's date at the time of day kestimar read from the real clock.
        const std::time_t set_to = sets[next++].seconds;
        const std::tm changed = local_fields(set_to);
        EXPECT_EQ(date_of(changed), *row.date_change);
        if (same_day) {
            EXPECT_GE(seconds_into_day(changed), seconds_into_day(first));
            EXPECT_LE(seconds_into_day(changed), seconds_into_day(last));
            // The same instant as the C library counts it (no row's date has
            // a change of offset): 2045 lies past 32-bit seconds.
            std::tm card_date_at_start = first;
            card_date_at_start.tm_year = row.date_change->year - 1900;
            card_date_at_start.tm_mon = row.date_change->month - 1;
            card_date_at_start.tm_mday = row.date_change->day;
            card_date_at_start.tm_isdst = -1;
            const std::time_t earliest = std::mktime(&card_date_at_start);
            EXPECT_GE(set_to, earliest);
            EXPECT_LE(set_to, earliest + (after - before));
        }
    }
    if (row.time_change) {
        // The card's time on the date the real clock gave: the date change never took.
        const ClockSet set = sets[next++];
        const std::tm changed = local_fields(set.seconds);
        EXPECT_EQ(time_of(changed), *row.time_change);
        EXPECT_EQ(set.nanoseconds, 0);
        EXPECT_TRUE(date_of(changed) == date_of(first) || date_of(changed) == date_of(last));
    }
}

const std::vector<std::string> july_1987{"--date", "07-04-87", "--time", "09:05:03"};

INSTANTIATE_TEST_SUITE_P(
    Runs, KestimarUnderTrap,
    ::testing::Combine(
        ::testing::Values(
            CardRow{"first_base_layout1", july_1987, LocalDate{1987, 7, 4}, LocalTime{9, 5, 3}},
            CardRow{"first_base_layout0", joined({"--layout", "0"}, july_1987), LocalDate{1987, 7, 4},
                    LocalTime{9, 5, 3}},
            CardRow{"second_base_layout1", joined({"--card-at", "0x340"}, july_1987), LocalDate{1987, 7, 4},
                    LocalTime{9, 5, 3}},
            CardRow{"second_base_layout0", joined({"--card-at", "0x340", "--layout", "0"}, july_1987),
                    LocalDate{1987, 7, 4}, LocalTime{9, 5, 3}},
            CardRow{"busy_three_reads", joined({"--busy", "3"}, july_1987), LocalDate{1987, 7, 4},
                    LocalTime{9, 5, 3}},
            CardRow{"busy_forever", joined({"--busy", "forever"}, july_1987), std::nullopt, std::nullopt},
            CardRow{"no_card", joined({"--card-at", "none"}, july_1987), std::nullopt, std::nullopt},
            CardRow{"upper_nibble_f", joined({"--upper", "F"}, july_1987), LocalDate{1987, 7, 4},
                    LocalTime{9, 5, 3}},
            CardRow{"upper_f_second_layout0",
                    joined({"--upper", "F", "--card-at", "0x340", "--layout", "0"}, july_1987),
                    LocalDate{1987, 7, 4}, LocalTime{9, 5, 3}},
            // Month 22, day 45, year 2005: DOS refuses the date and still takes the time.
            CardRow{"date_digits_out_of_range",
                    {"--date", "1C-3F-A5", "--time", "09:05:03"},
                    std::nullopt,
                    LocalTime{9, 5, 3}},
            // Hour 35: DOS takes the date and refuses the time.
            CardRow{"time_digits_out_of_range",
                    {"--date", "07-04-87", "--time", "2F:6A:99"},
                    LocalDate{1987, 7, 4},
                    std::nullopt},
            CardRow{"year_1905_refused",
                    {"--date", "07-04-05", "--time", "09:05:03"},
                    std::nullopt,
                    LocalTime{9, 5, 3}},
            CardRow{"year_2005_tens_digit_10",
                    {"--date", "02-28-A5", "--time", "12:00:00"},
                    LocalDate{2005, 2, 28},
                    LocalTime{12, 0, 0}},
            CardRow{"last_second_of_1999",
                    {"--date", "12-31-99", "--time", "23:59:59"},
                    LocalDate{1999, 12, 31},
                    LocalTime{23, 59, 59}},
            // Tens digit 14: 2045, past where 32-bit seconds end.
            CardRow{"year_2045_tens_digit_14",
                    {"--date", "06-15-E5", "--time", "12:00:00"},
                    LocalDate{2045, 6, 15},
                    LocalTime{12, 0, 0}},
            CardRow{"first_day_dos_takes",
                    {"--date", "01-01-80", "--time", "00:00:00"},
                    LocalDate{1980, 1, 1},
                    LocalTime{0, 0, 0}}),
        ::testing::Values(Zone{"utc", "UTC0"}, Zone{"us_east", "EST5EDT,M3.2.0,M11.1.0"},
                          Zone{"india", "<+0530>-5:30"})),
    [](const auto& row) { return std::get<0>(row.param).name + "_" + std::get<1>(row.param).name; });

} // namespace
} // namespace kestimar::testing
