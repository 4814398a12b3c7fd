#include "com/com_options.hpp"

#include <getopt.h>

#include <array>
#include <cstdlib>
#include <string>

#include "host/standard_error.hpp"
#include "sim/card_command_line.hpp"

namespace kestimar {

namespace {

enum ComOptionCode : int {
    option_processor = 0x200,
    option_trace_dos,
    option_dos_version,
    option_refuse,
    option_scramble,
    option_junk,
    option_memory,
};

constexpr std::size_t smallest_memory = 0x200; // the prefix and a little
constexpr std::size_t largest_memory = 0x10000;
constexpr std::size_t paragraph = 16;

constexpr std::string_view usage_text =
    "Usage: kestimar-com [OPTION]... FILE.COM\n"
    "Runs an MS-DOS .COM program, such as KESTIMAR.COM, in 16-bit real mode on an\n"
    "emulated processor. Its IN and OUT instructions reach a simulated clock card,\n"
    "its interrupt 21h calls a simulated DOS: functions 02h and 09h and handle 1 of\n"
    "function 40h write to standard output, byte for byte; handle 2 of function 40h\n"
    "to standard error; 2Bh and 2Dh set a simulated DOS clock; 30h answers the DOS\n"
    "version; 4Ch ends the program with its exit status, interrupt 20h with 0.\n"
    "No real port or clock is ever touched.\n"
    "\n";

constexpr std::string_view more_help_text =
    "  --cpu 8086|80186|80286|80386\n"
    "                              the processor the program finds (default 80386):\n"
    "                              earlier ones answer its FLAGS test as they do\n"
    "                              and run only their own instructions\n"
    "  --trace                     every port access and DOS clock call on standard\n"
    "                              error, as kestimar-sim --trace writes them; the\n"
    "                              program's handle 2 then comes after 'handle 2: ',\n"
    "                              a whole line at a time\n"
    "  --trace-file FILE           the same trace into FILE (created, or emptied),\n"
    "                              not on standard error\n"
    "  --trace-dos                 also a trace line for every interrupt 21h or 20h\n"
    "                              call: 'int21', the function, the registers it\n"
    "                              reads and, after '->', what it answered\n"
    "The DOS the program meets:\n"
    "  --dos-version 1|2|...|9     what function 30h answers (default 5); DOS 1 has\n"
    "                              no function above 2Eh, answers each with AL=0\n"
    "                              and does nothing else\n"
    "  --refuse date|time|both     functions 2Bh, 2Dh or both answer FFh, whatever\n"
    "                              they are given, and the clock stays\n"
    "  --scramble-registers        every interrupt 21h call changes the upper\n"
    "                              halves of the 32-bit registers, and FS and GS\n"
    "  --junk-at-start             junk at the start in every register DOS does not\n"
    "                              set for a .COM, and in the memory above the file\n"
    "  --memory BYTES              the memory DOS gives the program (a multiple of\n"
    "                              16, 512 to 65536, default 65536): SP starts at\n"
    "                              its top, and nothing above it is there\n"
    "  --help                      this text\n"
    "  --version                   the version\n"
    "\n"
    "Exit status: the program's own (function 4Ch; 0 for interrupt 20h); 1 when\n"
    "the program cannot be run to its end: an interrupt or DOS function not\n"
    "served here (only 20h, and 21h with 02h, 09h, 2Bh, 2Dh, 30h, 40h on handles\n"
    "1 and 2 and 4Ch, are), an instruction the processor does not have, memory\n"
    "outside what the program was given, a word port access, or too many\n"
    "instructions or too long a run; 2 for a bad option.\n";

constexpr std::array<option, 7> own_options{{
    {"cpu", required_argument, nullptr, option_processor},
    {"trace-dos", no_argument, nullptr, option_trace_dos},
    {"dos-version", required_argument, nullptr, option_dos_version},
    {"refuse", required_argument, nullptr, option_refuse},
    {"scramble-registers", no_argument, nullptr, option_scramble},
    {"junk-at-start", no_argument, nullptr, option_junk},
    {"memory", required_argument, nullptr, option_memory},
}};

bool refuse(const std::string_view value, ComOptions& options)
{
    options.dos.refuses_date = value == "date" || value == "both";
    options.dos.refuses_time = value == "time" || value == "both";
    if (options.dos.refuses_date || options.dos.refuses_time) {
        return true;
    }
    write_error_line(com_program, "--refuse takes date, time or both, not '" + std::string{value} + "'");
    return false;
}

bool take_dos_version(const std::string_view value, ComOptions& options)
{
    if (value.size() == 1 && value[0] >= '1' && value[0] <= '9') {
        options.dos.major_version = static_cast<std::uint8_t>(value[0] - '0');
        return true;
    }
    write_error_line(com_program, "--dos-version takes 1 to 9, not '" + std::string{value} + "'");
    return false;
}

bool take_memory(const char* value, ComOptions& options)
{
    char* end = nullptr;
    const unsigned long bytes = std::strtoul(value, &end, 0);
    if (*value != '\0' && *value != '-' && *end == '\0' && bytes >= smallest_memory &&
        bytes <= largest_memory && bytes % paragraph == 0) {
        options.dos.memory = bytes;
        return true;
    }
    write_error_line(com_program,
                     "--memory takes a multiple of 16 from 512 to 65536, not '" + std::string{value} + "'");
    return false;
}

bool take_processor(const char* value, ComOptions& options)
{
    if (const auto processor = processor_named(value)) {
        options.processor = *processor;
        return true;
    }
    write_error_line(com_program,
                     "--cpu takes 8086, 80186, 80286 or 80386, not '" + std::string{value} + "'");
    return false;
}

} // namespace

ComOptions parse_com_options(int argc, char** argv)
{
    ComOptions options;
    const CardTool tool{
        .name = com_program,
        .usage = usage_text,
        .more_help = more_help_text,
        .own_options = own_options,
        .take_own =
            [&options](int code, const char* value) {
                switch (code) {
                case option_trace_dos:
                    options.trace_dos_calls = true;
                    return true;
                case option_dos_version:
                    return take_dos_version(value, options);
                case option_refuse:
                    return refuse(value, options);
                case option_scramble:
                    options.dos.scrambles_registers = true;
                    return true;
                case option_junk:
                    options.dos.junk_at_start = true;
                    return true;
                case option_memory:
                    return take_memory(value, options);
                default:
                    return take_processor(value, options);
                }
            },
    };
    const CardCommandLine line = parse_card_command_line(argc, argv, tool);
    options.card = line.card;
    options.trace = line.trace;
    options.trace_file = line.trace_file;
    options.exit_now = line.exit_now;
    if (options.exit_now) {
        return options;
    }
    if (line.first_operand >= argc) {
        options.exit_now = usage_error(tool, "no program to run: kestimar-com [OPTION]... FILE.COM");
    } else if (line.first_operand + 1 < argc) {
        options.exit_now =
            usage_error(tool, "unexpected argument '" + std::string{argv[line.first_operand + 1]} + "'");
    } else {
        options.program_file = argv[line.first_operand];
    }
    return options;
}

} // namespace kestimar
