/*
 * Parses the options, then exits with the parser's status or runs the trap.
 */
#include "trap/port_trap.hpp"
#include "trap/trap_options.hpp"

int main(int argc, char** argv)
{
    using namespace kestimar;
    const TrapOptions options = parse_trap_options(argc, argv);
    if (options.exit_now) {
        return *options.exit_now;
    }
    return run_trapped(options);
}
