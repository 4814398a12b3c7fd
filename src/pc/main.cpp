#include <string_view>

#include "pc/card_ports.hpp"
#include "pc/port_instructions.hpp"
#include "pc/refusal_line.hpp"
#include "pc/system_clock_dos.hpp"
#include "run/exit_status.hpp"
#include "run/run_sequence.hpp"

// Takes no arguments: whatever is on the command line is ignored.
int main()
{
    using namespace kestimar;
    constexpr std::string_view program = "kestimar";
    // Without the ports nothing may happen: no card access, no clock change, no report.
    if (const int refusal = port_instructions.request_permission(); refusal != 0) {
        write_refusal_line(program, card_ports_refused_message, refusal);
        return exit_failed;
    }
    PortAccessBus bus{port_instructions};
    RealtimeClock clock;
    SystemClockDos dos{clock, 1, program};
    return run_sequence(bus, dos);
}
