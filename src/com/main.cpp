/*
 * Takes the options, the program image and the trace in turn, and starts the run only once all
 * three are good.
 */
#include "com/com_machine.hpp"
#include "com/com_options.hpp"
#include "com/program_file.hpp"
#include "edge/trace.hpp"
#include "run/exit_status.hpp"

int main(int argc, char** argv)
{
    using namespace kestimar;
    const ComOptions options = parse_com_options(argc, argv);
    if (options.exit_now) {
        return *options.exit_now;
    }
    const auto image = read_program_file(options.program_file);
    // read_program_file has already put its line on standard error, so only the status remains.
    if (!image) {
        return exit_failed;
    }
    const auto trace = open_trace(com_program, options.traces(), options.trace_file);
    if (!trace) {
        return exit_failed;
    }
    return run_com_program(*image, options, *trace);
}
