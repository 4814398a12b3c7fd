// What a DOS set date or set time does to the system clock: the instant
// handed to clock_settime, given the instant before and the time zone.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>

#include "pc/local_instant.hpp"
#include "pc/time_zone.hpp"
#include "support/case_name.hpp"

inline bool operator==(const timespec& left, const timespec& right)
{
    return left.tv_sec == right.tv_sec && left.tv_nsec == right.tv_nsec;
}

inline std::ostream& operator<<(std::ostream& stream, const timespec& instant)
{
    std::tm fields{};
    ::gmtime_r(&instant.tv_sec, &fields);
    std::array<char, 64> text{};
    if (std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &fields) == 0) {
        return stream << instant.tv_sec << "." << instant.tv_nsec << " s";
    }
    return stream << text.data() << "." << instant.tv_nsec << " UTC";
}

namespace kestimar {
namespace {

using testing::berlin_zone;
using testing::CaseName;
using testing::kolkata_zone;
using testing::new_york_zone;
using testing::PrintTo;
using testing::TimeZoneScope;
using testing::utc;
using testing::utc_zone;

struct SetDateCase {
    const char* name;
    const char* zone;
    timespec now;
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
    std::optional<timespec> expected;
};

class SetDate : public ::testing::TestWithParam<SetDateCase> {};

TEST_P(SetDate, ChangesOnlyTheDate)
{
    const SetDateCase& test_case = GetParam();
    const TimeZoneScope zone{test_case.zone};
    EXPECT_EQ(instant_after_set_date(test_case.now, test_case.year, test_case.month, test_case.day),
              test_case.expected);
}

INSTANTIATE_TEST_SUITE_P(
    LocalDate, SetDate,
    ::testing::Values(
        SetDateCase{"KeepsTheTimeOfDayToTheNanosecond", utc_zone, utc(2024, 1, 15, 10, 20, 30, 123'456'789),
                    1987, 7, 4, utc(1987, 7, 4, 10, 20, 30, 123'456'789)},
        // 10:20:30 in winter (UTC+1) stays 10:20:30 in summer (UTC+2).
        SetDateCase{"IntoSummerTimeKeepsTheLocalHour", berlin_zone, utc(2024, 1, 15, 9, 20, 30, 500'000'000),
                    2024, 7, 4, utc(2024, 7, 4, 8, 20, 30, 500'000'000)},
        // 22:00 summer time (UTC-4) is already tomorrow in UTC; it stays 22:00 in winter (UTC-5).
        SetDateCase{"OutOfSummerTimeWhereTheUtcDateDiffers", new_york_zone, utc(2024, 7, 5, 2, 0, 0), 2024,
                    12, 25, utc(2024, 12, 26, 3, 0, 0)},
        // 02:30 does not exist on 31 March: read as 02:30 winter time, it is 03:30 summer time.
        SetDateCase{"ToTheNightTheClockSkipsAnHour", berlin_zone, utc(2024, 1, 15, 1, 30, 0), 2024, 3, 31,
                    utc(2024, 3, 31, 1, 30, 0)},
        // 02:30 happens twice on 27 October: the first, still summer time.
        SetDateCase{"ToTheNightTheClockRepeatsAnHour", berlin_zone, utc(2024, 1, 15, 1, 30, 0), 2024, 10, 27,
                    utc(2024, 10, 27, 0, 30, 0)},
        SetDateCase{"LeapDay", utc_zone, utc(2023, 5, 6, 7, 8, 9), 2024, 2, 29, utc(2024, 2, 29, 7, 8, 9)},
        SetDateCase{"FirstDayDosTakes", utc_zone, utc(2024, 5, 6, 0, 0, 0), 1980, 1, 1,
                    utc(1980, 1, 1, 0, 0, 0)},
        // 23:59:59.999999999 summer time stays the last instant of the day in winter.
        SetDateCase{"LastDayDosTakesAtTheLastInstantOfTheDay", berlin_zone,
                    utc(2024, 6, 1, 21, 59, 59, 999'999'999), 2099, 12, 31,
                    utc(2099, 12, 31, 22, 59, 59, 999'999'999)},
        // A card year of E5 (tens digit 14) gives 2045, past where 32-bit seconds end.
        SetDateCase{"CardYearE5", new_york_zone, utc(2024, 1, 15, 15, 30, 0), 2045, 6, 15,
                    utc(2045, 6, 15, 14, 30, 0)},
        SetDateCase{"YearBeforeDos", utc_zone, utc(2024, 1, 1, 0, 0, 0), 1979, 12, 31, std::nullopt},
        // A card that holds 26 for 2026 gives 1926.
        SetDateCase{"CardYear26", berlin_zone, utc(2026, 3, 1, 12, 0, 0), 1926, 3, 1, std::nullopt},
        SetDateCase{"YearAfterDos", utc_zone, utc(2024, 1, 1, 0, 0, 0), 2100, 1, 1, std::nullopt},
        SetDateCase{"NoLeapDay", utc_zone, utc(2024, 1, 1, 0, 0, 0), 2023, 2, 29, std::nullopt},
        SetDateCase{"DayZero", utc_zone, utc(2024, 1, 1, 0, 0, 0), 1987, 7, 0, std::nullopt},
        SetDateCase{"Day32", utc_zone, utc(2024, 1, 1, 0, 0, 0), 1987, 1, 32, std::nullopt},
        SetDateCase{"Month13", utc_zone, utc(2024, 1, 1, 0, 0, 0), 1987, 13, 1, std::nullopt}),
    CaseName{});

struct SetTimeCase {
    const char* name;
    const char* zone;
    timespec now;
    std::uint8_t hours;
    std::uint8_t minutes;
    std::uint8_t seconds;
    std::uint8_t hundredths;
    std::optional<timespec> expected;
};

class SetTime : public ::testing::TestWithParam<SetTimeCase> {};

TEST_P(SetTime, ChangesOnlyTheTime)
{
    const SetTimeCase& test_case = GetParam();
    const TimeZoneScope zone{test_case.zone};
    EXPECT_EQ(instant_after_set_time(test_case.now, test_case.hours, test_case.minutes, test_case.seconds,
                                     test_case.hundredths),
              test_case.expected);
}

INSTANTIATE_TEST_SUITE_P(
    LocalTime, SetTime,
    ::testing::Values(
        SetTimeCase{"LastSecondOfTheDayHundredths99", utc_zone, utc(2024, 1, 15, 10, 20, 30, 987'654'321), 23,
                    59, 59, 99, utc(2024, 1, 15, 23, 59, 59, 990'000'000)},
        SetTimeCase{"MidnightDropsTheOldSubSecondPart", utc_zone, utc(2024, 1, 15, 10, 20, 30, 987'654'321),
                    0, 0, 0, 0, utc(2024, 1, 15, 0, 0, 0)},
        // 23:30 UTC is already 00:30 on the 16th in Berlin: the 16th is the date kept.
        SetTimeCase{"KeepsTheLocalDateNotTheUtcDate", berlin_zone, utc(2024, 1, 15, 23, 30, 0), 23, 59, 59,
                    99, utc(2024, 1, 16, 22, 59, 59, 990'000'000)},
        SetTimeCase{"HalfHourOffset", kolkata_zone, utc(2024, 1, 15, 20, 0, 0), 12, 0, 0, 50,
                    utc(2024, 1, 16, 6, 30, 0, 500'000'000)},
        // On 10 March 00:30 is winter time (UTC-5), 03:30 already summer time (UTC-4).
        SetTimeCase{"AcrossTheHourTheClockSkips", new_york_zone, utc(2024, 3, 10, 5, 30, 0), 3, 30, 0, 0,
                    utc(2024, 3, 10, 7, 30, 0)},
        SetTimeCase{"IntoTheHourTheClockSkips", new_york_zone, utc(2024, 3, 10, 5, 30, 0), 2, 30, 0, 0,
                    utc(2024, 3, 10, 7, 30, 0)},
        SetTimeCase{"IntoTheHourTheClockRepeats", new_york_zone, utc(2024, 11, 3, 4, 0, 0), 1, 30, 0, 0,
                    utc(2024, 11, 3, 5, 30, 0)},
        SetTimeCase{"PastTheHourTheClockRepeats", new_york_zone, utc(2024, 11, 3, 4, 0, 0), 2, 30, 0, 0,
                    utc(2024, 11, 3, 7, 30, 0)},
        // 2^31 seconds after 1970: the first instant a 32-bit time_t cannot hold.
        SetTimeCase{"FirstSecondPast32BitSeconds", utc_zone, utc(2038, 1, 19, 0, 0, 0), 3, 14, 8, 0,
                    timespec{.tv_sec = std::time_t{1} << 31, .tv_nsec = 0}},
        SetTimeCase{"Hour24", utc_zone, utc(2024, 1, 15, 0, 0, 0), 24, 0, 0, 0, std::nullopt},
        SetTimeCase{"Minute60", utc_zone, utc(2024, 1, 15, 0, 0, 0), 23, 60, 0, 0, std::nullopt},
        SetTimeCase{"Second60", utc_zone, utc(2024, 1, 15, 0, 0, 0), 23, 59, 60, 0, std::nullopt},
        SetTimeCase{"Hundredths100", utc_zone, utc(2024, 1, 15, 0, 0, 0), 23, 59, 59, 100, std::nullopt},
        // The largest digits a card can hold: 15 and 15 give 165.
        SetTimeCase{"CardDigitsFAndF", utc_zone, utc(2024, 1, 15, 0, 0, 0), 165, 165, 165, 0, std::nullopt}),
    CaseName{});

// Every local time of the two nights, a quarter of an hour apart, taken to
// its instant and back.
class LocalTimeRoundTrip : public ::testing::Test {
protected:
    static constexpr std::time_t quarter_hour = 900;
    static constexpr std::time_t hour = 3600;
    const TimeZoneScope zone{berlin_zone};
};

TEST_F(LocalTimeRoundTrip, RepeatedHourComesBackAsTheFirstInstantShowingIt)
{
    for (std::time_t instant = utc(2024, 10, 26, 20, 0, 0).tv_sec;
         instant < utc(2024, 10, 27, 6, 0, 0).tv_sec; instant += quarter_hour) {
        const LocalDateTime local = local_date_time_at(instant);
        const std::time_t back = instant_of_local(local);
        EXPECT_EQ(local_date_time_at(back), local) << "at " << instant;
        // Only the second pass through 02:00-02:59 comes back an hour early.
        const bool second_pass = local.hours == 2 && local_date_time_at(instant - hour).hours == 2;
        EXPECT_EQ(instant - back, second_pass ? hour : 0) << "at " << instant;
    }
}

TEST_F(LocalTimeRoundTrip, SkippedHourShowsItselfOrAnHourLater)
{
    for (int minutes = 0; minutes < 6 * 60; minutes += 15) {
        const LocalDateTime local{2024, 3, 31, minutes / 60, minutes % 60, 0};
        const bool skipped = local.hours == 2;
        const LocalDateTime shown = local_date_time_at(instant_of_local(local));
        EXPECT_EQ(shown, (LocalDateTime{2024, 3, 31, local.hours + (skipped ? 1 : 0), local.minutes, 0}))
            << local.hours << ":" << local.minutes;
    }
}

} // namespace
} // namespace kestimar
