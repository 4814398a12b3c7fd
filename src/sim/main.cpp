#include "run/run_sequence.hpp"
#include "sim/sim_card.hpp"
#include "sim/sim_dos.hpp"
#include "sim/sim_options.hpp"
#include "sim/trace.hpp"

int main(int argc, char** argv)
{
    using namespace kestimar;
    const SimOptions options = parse_sim_options(argc, argv);
    if (options.exit_now) {
        return *options.exit_now;
    }
    SimCard card{options.card};
    TracingBus bus{card, options.trace};
    SimDos dos{options.trace};
    return run_sequence(bus, dos);
}
