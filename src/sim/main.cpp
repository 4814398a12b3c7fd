/*
 * Runs the clock sequence against a simulated card and a simulated DOS, both set up from the
 * command line, and exits with its status. The trace is opened first, so a failure there ends
 * before any port access.
 */
#include "edge/trace.hpp"
#include "run/exit_status.hpp"
#include "run/run_sequence.hpp"
#include "sim/sim_card.hpp"
#include "sim/sim_dos.hpp"
#include "sim/sim_options.hpp"

int main(int argc, char** argv)
{
    using namespace kestimar;
    const SimOptions options = parse_sim_options(argc, argv);
    if (options.exit_now) {
        return *options.exit_now;
    }
    const auto trace = open_trace("kestimar-sim", options.trace, options.trace_file);
    if (!trace) {
        return exit_failed;
    }
    SimCard card{options.card};
    TracingBus bus{card, *trace};
    SimDos dos{*trace, 1, "kestimar-sim", options.verbose};
    // The same object serves as DOS and as the observer told of each step.
    return run_sequence(bus, dos, &dos);
}
