#pragma once

#include <getopt.h>

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "com/com_options.hpp"

// kestimar-com's options for the processor and the bounds of a run.
namespace kestimar {

enum ProcessorOptionCode : int {
    option_processor = 0x200,
    option_instruction_limit,
    option_time_limit,
};

inline constexpr std::array<option, 3> processor_long_options{{
    {"cpu", required_argument, nullptr, option_processor},
    {"instruction-limit", required_argument, nullptr, option_instruction_limit},
    {"time-limit", required_argument, nullptr, option_time_limit},
}};

inline constexpr std::string_view processor_options_help =
    "  --cpu 8086|80186|80286|80386\n"
    "                              the processor the program finds (default 80386):\n"
    "                              earlier ones answer its FLAGS test as they do\n"
    "                              and run only their own instructions\n"
    "  --instruction-limit N       end a program that runs more than N instructions\n"
    "                              (default 20000000)\n"
    "  --time-limit SECONDS        end a program still running after SECONDS, to the\n"
    "                              millisecond (default 20)\n";

// Takes one of them into `options`; on a value it does not take, writes one
// line naming the option and what it takes, and returns false.
[[nodiscard]] bool take_processor_option(int code, const char* value, ComOptions& options);

// "20", "0.05": a bound in seconds as --time-limit takes it.
[[nodiscard]] std::string seconds_text(std::chrono::milliseconds time);

} // namespace kestimar
