#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kestimar::testing {

// Time zones as POSIX TZ rules, which need no zone files: each one's rule
// holds for every year, so a test's expected offsets follow from it alone.
inline constexpr const char* utc_zone = "UTC0";
inline constexpr const char* berlin_zone = "CET-1CEST,M3.5.0,M10.5.0/3"; // 02:00 -> 03:00, 03:00 -> 02:00
inline constexpr const char* new_york_zone = "EST5EDT,M3.2.0,M11.1.0";   // 02:00 -> 03:00, 02:00 -> 01:00
inline constexpr const char* kolkata_zone = "IST-5:30";                  // half an hour off, no summer time

// Puts the process in a time zone for the lifetime of the object, and back
// where it was afterwards.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ"); old != nullptr) {
            saved_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZoneScope()
    {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;

private:
    std::optional<std::string> saved_;
};

// An instant written as a UTC date and time, counted by the C library rather
// than by the code under test.
inline timespec utc(int year, int month, int day, int hours, int minutes, int seconds, long nanoseconds = 0)
{
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hours;
    fields.tm_min = minutes;
    fields.tm_sec = seconds;
    return timespec{.tv_sec = ::timegm(&fields), .tv_nsec = nanoseconds};
}

} // namespace kestimar::testing
