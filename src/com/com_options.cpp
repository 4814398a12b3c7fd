/*
 * Turns the command line into one ComOptions. The reading itself is left to
 * parse_card_command_line, which is given the help texts, one table of processor and DOS options,
 * and a callback that stores their values. What that parser read on its own account comes back in
 * a CardCommandLine and is copied over. The operands are checked last, and a set exit_now in the
 * result means there is no program to run.
 */
#include "com/com_options.hpp"

#include <getopt.h>

#include <string>
#include <vector>

#include "com/dos_options.hpp"
#include "com/processor_options.hpp"
#include "edge/command_line_texts.hpp"
#include "host/standard_error.hpp"
#include "sim/card_command_line.hpp"

namespace kestimar {

namespace {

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

// These two options have no entry in own_options; their values come back in the CardCommandLine.
constexpr std::string_view trace_text =
    "  --trace                     every port access and DOS clock call on standard\n"
    "                              error, as kestimar-sim --trace writes them; the\n"
    "                              program's handle 2 then comes after 'handle 2: ',\n"
    "                              a whole line at a time\n"
    "  --trace-file FILE           the same trace into FILE (created, or emptied),\n"
    "                              not on standard error\n";

// The functions named here and in usage_text repeat the cases of DosService::serve_function, so a
// case added there has to be added to both texts by hand.
constexpr std::string_view help_text =
    "  --help                      this text\n"
    "  --version                   the version\n"
    "\n"
    "Exit status: the program's own (function 4Ch; 0 for interrupt 20h); 1 when\n"
    "the program cannot be run to its end: an interrupt or DOS function not\n"
    "served here (only 20h, and 21h with 02h, 09h, 2Bh, 2Dh, 30h, 40h on handles\n"
    "1 and 2 and 4Ch, are), an instruction the processor does not have, memory\n"
    "outside what the program was given, a word port access, or too many\n"
    "instructions or too long a run; 2 for a bad option.\n";

} // namespace

ComOptions parse_com_options(int argc, char** argv)
{
    ComOptions options;
    const std::string more_help = std::string{processor_options_help} + std::string{trace_text} +
                                  std::string{dos_options_help} + std::string{help_text};
    // The processor's options and the DOS's, in one table for getopt_long.
    std::vector<option> own_options(processor_long_options.begin(), processor_long_options.end());
    own_options.insert(own_options.end(), dos_long_options.begin(), dos_long_options.end());
    const CardTool tool{
        .name = com_program,
        .usage = usage_text,
        .more_help = more_help,
        .own_options = own_options,
        .take_own =
            [&options](int code, const char* value) {
                // Writes straight into `options`, so the lines after the parse copy just the card,
                // trace and exit fields. A code outside the DOS range goes to the processor's
                // options, so the two sets of codes must not overlap.
                return is_dos_option(code) ? take_dos_option(code, value, options)
                                           : take_processor_option(code, value, options);
            },
    };
    const CardCommandLine line = parse_card_command_line(argc, argv, tool);
    options.card = line.card;
    options.trace = line.trace;
    options.trace_file = line.trace_file;
    options.exit_now = line.exit_now;
    // Returns before the operands are looked at, so that --help without a FILE is not also
    // reported as a missing program.
    if (options.exit_now) {
        return options;
    }
    // Exactly one operand is taken. With "kestimar-com A.COM B.COM", argc is 3 and the first
    // operand is at 1; 1 + 1 < 3, so argv[2], B.COM, is reported.
    if (line.first_operand >= argc) {
        options.exit_now = usage_error(tool, "no program to run: kestimar-com [OPTION]... FILE.COM");
    } else if (line.first_operand + 1 < argc) {
        options.exit_now = usage_error(tool, unexpected_argument(argv[line.first_operand + 1]));
    } else {
        // Points into argv, which must outlive the options.
        options.program_file = argv[line.first_operand];
    }
    return options;
}

} // namespace kestimar
