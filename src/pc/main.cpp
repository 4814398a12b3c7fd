#include <unistd.h>

#include "edge/trace.hpp"
#include "pc/card_ports.hpp"
#include "pc/kestimar_options.hpp"
#include "pc/port_instructions.hpp"
#include "pc/refusal_line.hpp"
#include "pc/report_only_dos.hpp"
#include "pc/system_clock_dos.hpp"
#include "pc/tracing_clock.hpp"
#include "run/exit_status.hpp"
#include "run/run_sequence.hpp"

int main(int argc, char** argv)
{
    using namespace kestimar;
    // --help, --version and a bad option end here, before any port or clock call.
    const KestimarOptions options = parse_kestimar_options(argc, argv);
    if (options.exit_now) {
        return *options.exit_now;
    }
    // Without the ports nothing may happen: no card access, no clock change, no report.
    if (const int refusal = port_instructions.request_permission(); refusal != 0) {
        write_refusal_line(kestimar_program, card_ports_refused_message, refusal, port_capability);
        return exit_failed;
    }
    const TraceSink trace = options.trace ? TraceSink{STDERR_FILENO} : TraceSink{};
    PortAccessBus ports{port_instructions};
    TracingBus bus{ports, trace};
    if (options.show) {
        ReportOnlyDos dos{kestimar_program, STDOUT_FILENO, options.verbose};
        return run_sequence(bus, dos, &dos);
    }
    RealtimeClock realtime;
    TracingClock clock{realtime, trace};
    SystemClockDos dos{clock, STDOUT_FILENO, kestimar_program, options.verbose};
    return run_sequence(bus, dos, &dos);
}
