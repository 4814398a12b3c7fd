#include "sim/card_command_line.hpp"

#include <unistd.h>

#include <string>
#include <vector>

#include "host/standard_error.hpp"
#include "run/exit_status.hpp"
#include "sim/card_options.hpp"
#include "sim/version_text.hpp"

namespace kestimar {

namespace {

enum CommonOptionCode : int { option_trace = 0x180, option_trace_file, option_help, option_version };

void write_out(std::string_view text)
{
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, text.data(), text.size());
}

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

void point_at_help(std::string_view program)
{
    write_error_line(program, "try '" + std::string{program} + " --help' for the options");
}

int usage_error(const CardTool& tool, std::string_view message)
{
    write_error_line(tool.name, message);
    point_at_help(tool.name);
    return exit_usage;
}

CardCommandLine parse_card_command_line(int argc, char** argv, const CardTool& tool)
{
    const std::vector<option> long_options = long_options_of(tool);
    // '+' stops at the first operand; a leading ':' after it tells a
    // missing value (':') from an unknown option ('?').
    const char* short_options = tool.stop_at_first_operand ? "+:" : ":";

    CardCommandLine line;
    line.card = card_settings_now();
    opterr = 0; // our own messages name the option and what it takes
    optind = 1;
    for (int code = 0; (code = getopt_long(argc, argv, short_options, long_options.data(), nullptr)) != -1;) {
        switch (code) {
        case option_trace:
            line.trace = true;
            break;
        case option_trace_file:
            if (*optarg == '\0') {
                line.exit_now = usage_error(tool, "--trace-file takes a file name, not ''");
                return line;
            }
            line.trace_file = optarg;
            break;
        case option_help:
            write_out(tool.usage);
            write_out(card_options_help);
            write_out(tool.more_help);
            line.exit_now = exit_completed;
            return line;
        case option_version:
            write_out(version_text(tool.name));
            line.exit_now = exit_completed;
            return line;
        case ':':
            line.exit_now = usage_error(tool, "option '" + std::string{argv[optind - 1]} + "' needs a value");
            return line;
        case '?':
            line.exit_now = usage_error(tool, "unknown option '" + std::string{argv[optind - 1]} + "'");
            return line;
        default:
            const bool taken = code < option_trace ? apply_card_option(code, optarg, line.card, tool.name)
                                                   : tool.take_own(code, optarg);
            if (!taken) {
                point_at_help(tool.name);
                line.exit_now = exit_usage;
                return line;
            }
        }
    }
    line.first_operand = optind;
    return line;
}

} // namespace kestimar
