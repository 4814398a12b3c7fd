#include <new>

#include "host/standard_error.hpp"
#include "run/exit_status.hpp"
#include "trap/trap_options.hpp"
#include "trap/trap_run.hpp"

int main(int argc, char** argv)
{
    using namespace kestimar;
    // What the trap keeps is bounded, but the machine may still refuse it
    // memory: the run then ends with one line, as any other failure does.
    // The command dies with its tracer, and its namespace with the trap.
    try {
        const TrapOptions options = parse_trap_options(argc, argv);
        if (options.exit_now) {
            return *options.exit_now;
        }
        return run_trapped(options);
    } catch (const std::bad_alloc&) {
        write_error_line(trap_program, "out of memory; the run was ended");
        return exit_failed;
    }
}
