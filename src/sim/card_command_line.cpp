/*
 * Turns argv into a CardCommandLine for tools that run against a simulated card. One long option
 * table joins the card options, the common ones and the tool's own; the getopt_long loop then
 * answers a common code itself or passes it to apply_card_option or to the tool's take_own. Help,
 * version and a bad option end the parse early with exit_now set, so a caller must look at
 * exit_now before it uses the other fields.
 */
#include "sim/card_command_line.hpp"

#include <string>
#include <vector>

#include "edge/command_line_texts.hpp"
#include "edge/option_error.hpp"
#include "edge/version_text.hpp"
#include "run/exit_status.hpp"
#include "sim/card_options.hpp"

namespace kestimar {

namespace {

// --help and --version answer as their short forms do, for a tool that has them.
enum CommonOptionCode : int {
    // Lies above the card option codes, 0x100 to 0x105, because the parse loop uses it as their
    // upper bound. A tool's own codes must stay out of 0x100 to 0x181 and differ from 'h' and 'V',
    // or they never reach take_own.
    option_trace = 0x180,
    option_trace_file,
    option_help = 'h',
    option_version = 'V'
};

std::vector<option> long_options_of(const CardTool& tool)
{
    std::vector<option> options(card_long_options.begin(), card_long_options.end());
    options.push_back({"trace", no_argument, nullptr, option_trace});
    options.push_back({"trace-file", required_argument, nullptr, option_trace_file});
    options.push_back({"help", no_argument, nullptr, option_help});
    options.push_back({"version", no_argument, nullptr, option_version});
    options.insert(options.end(), tool.own_options.begin(), tool.own_options.end());
    options.push_back({}); // getopt_long's end of the table
    return options;
}

} // namespace

int usage_error(const CardTool& tool, std::string_view message)
{
    return refuse_usage(tool.name, message);
}

CardCommandLine parse_card_command_line(int argc, char** argv, const CardTool& tool)
{
    const std::vector<option> long_options = long_options_of(tool);
    // '+' stops at the first operand; a leading ':' after it tells a
    // missing value (':') from an unknown option ('?').
    const std::string short_options =
        std::string{tool.stop_at_first_operand ? "+:" : ":"}.append(tool.short_options);

    CardCommandLine line;
    bool date_given = false;
    bool time_given = false;
    opterr = 0; // our own messages name the option and what it takes
    optind = 0; // 0, not 1: the C library then forgets a cluster a former reading stopped in
    for (int code = 0;
         (code = getopt_long(argc, argv, short_options.c_str(), long_options.data(), nullptr)) != -1;) {
        switch (code) {
        case option_trace:
            line.trace = true;
            break;
        case option_trace_file:
            // "--trace-file=" satisfies getopt_long with an empty value, so emptiness is checked
            // here.
            if (*optarg == '\0') {
                line.exit_now = usage_error(tool, "--trace-file takes a file name, not ''");
                return line;
            }
            line.trace_file = optarg;
            break;
        case option_help:
            line.exit_now = write_to_standard_output(
                tool.name, "the help",
                std::string{tool.usage} + std::string{card_options_help} + std::string{tool.more_help});
            return line;
        case option_version:
            line.exit_now = write_to_standard_output(tool.name, "the version", version_text(tool.name));
            return line;
        case ':':
        case '?':
            // The size less one keeps the all-zero end entry, whose name is null, out of the
            // options searched for the message.
            line.exit_now =
                usage_error(tool, describe_option_error(code, optopt, argv[optind - 1],
                                                        {long_options.data(), long_options.size() - 1}));
            return line;
        default:
            // For example, option_busy (0x105) falls in this range and goes to apply_card_option,
            // while a short option such as 'v' (0x76) lies below it and goes to take_own.
            const bool card_option = code >= option_card_at && code < option_trace;
            const bool taken = card_option ? apply_card_option(code, optarg, line.card, tool.name)
                                           : tool.take_own(code, optarg);
            if (!taken) {
                point_at_help(tool.name);
                line.exit_now = exit_usage;
                return line;
            }
            date_given = date_given || code == option_date;
            time_given = time_given || code == option_time;
        }
    }
    // Reached only when every option was good, so --help or an error never asks for the host's
    // time.
    fill_from_local_now(line.card, date_given, time_given);
    // Equals argc when no operand is left. Without the leading '+', GNU getopt_long by default
    // moves operands behind the options, so the index is into argv as reordered.
    line.first_operand = optind;
    return line;
}

} // namespace kestimar
