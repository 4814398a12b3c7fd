/*
 * Stands in for DOS in tests by logging each call in public fields that a test reads afterwards,
 * with no real clock or screen touched.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dos/dos_services.hpp"

namespace kestimar::testing {

struct DateCall {
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
    // Comparing whole `clock_calls` lists needs this on both call types, since the variant
    // compares its alternatives with it.
    bool operator==(const DateCall&) const = default;
};

struct TimeCall {
    std::uint8_t hours;
    std::uint8_t minutes;
    std::uint8_t seconds;
    std::uint8_t hundredths;
    bool operator==(const TimeCall&) const = default;
};

// DOS as a log: the text written, the clock calls in order, how the run ended.
class RecordingDos final : public DosServices {
public:
    void write_character(char character) override { output.push_back(character); }
    void write_string(std::string_view dollar_terminated) override
    {
        output.append(dos_string_text(dollar_terminated));
    }
    std::uint8_t set_date(std::uint16_t year, std::uint8_t month, std::uint8_t day) override
    {
        // Logged unchecked and whatever the answer, so a refused or impossible date still appears
        // in the list.
        clock_calls.emplace_back(DateCall{year, month, day});
        return date_answer;
    }
    std::uint8_t set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                          std::uint8_t hundredths) override
    {
        clock_calls.emplace_back(TimeCall{hours, minutes, seconds, hundredths});
        return time_answer;
    }
    int terminate(int exit_status, std::string_view why) override
    {
        // Control returns to the caller here, so a run can end twice; the count shows that, while
        // `complaint` keeps just the last reason.
        ++terminations;
        complaint = why;
        return exit_status;
    }

    // What set date and set time answer, whatever they are asked.
    std::uint8_t date_answer = dos_accepted;
    std::uint8_t time_answer = dos_accepted;

    std::string output;
    // One list for both kinds keeps their relative order: a date call then a time call gives
    // DateCall at 0, TimeCall at 1.
    std::vector<std::variant<DateCall, TimeCall>> clock_calls;
    std::string complaint;
    int terminations = 0;
};

} // namespace kestimar::testing
