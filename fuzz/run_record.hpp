#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One run of the program against a card that answers every read with the
// next byte of an input, written down in full so that it can be judged
// afterwards: every port access, every DOS call, and how the run ended.
namespace kestimar::fuzzing {

// What a card reads once the input is used up: an empty bus.
inline constexpr std::uint8_t exhausted_input = 0xFF;

struct PortAccess {
    bool is_read;
    std::uint16_t port;
    std::uint8_t value;
    bool operator==(const PortAccess&) const = default;
};

struct ClockCall {
    enum class Kind : std::uint8_t { set_date, set_time };
    Kind kind;
    // set_date: year, month, day, 0; set_time: hours, minutes, seconds, hundredths.
    std::uint16_t first;
    std::uint8_t second;
    std::uint8_t third;
    std::uint8_t fourth;
    std::size_t accesses_before; // card accesses made when the call came
    bool operator==(const ClockCall&) const = default;
};

struct RunRecord {
    std::vector<PortAccess> accesses;
    std::vector<ClockCall> clock_calls;
    std::string output;                 // what reached standard output, the "$" left out
    int strings_without_end_marker = 0; // write_string calls whose text had no "$"
    int terminations = 0;
    int terminate_status = -1;
    std::string complaint;
    int calls_after_termination = 0; // card or DOS calls made after the run ended
    int returned_status = -1;        // what run_sequence returned
};

// Runs the program once against a card that reads the input byte by byte and
// a DOS that only takes notes; every DOS answer is a refusal, which the
// program must not care about.
RunRecord record_run(std::span<const std::uint8_t> input);

} // namespace kestimar::fuzzing
