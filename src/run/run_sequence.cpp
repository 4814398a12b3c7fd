#include "run/run_sequence.hpp"

#include "card/card_access.hpp"
#include "dos/clock_update.hpp"
#include "dos/report.hpp"
#include "run/exit_status.hpp"

namespace kestimar {

int run_sequence(PortBus& bus, DosServices& dos)
{
    ProgramState state;
    locate_card(state, bus);
    detect_layout(state, bus);
    // A selector other than 0 or 1 fits neither layout and would send the
    // date reads below the base port: leave the card alone.
    if (!layout_is_known(state.layout_selector)) {
        return dos.terminate(exit_failed, no_card_complaint);
    }
    if (!hold_clock(state, bus)) {
        return dos.terminate(exit_failed, card_busy_complaint);
    }
    read_clock(state, bus);
    release_clock(state, bus);
    update_system_clock(state, dos);
    print_report(state, dos);
    return dos.terminate(exit_completed, {});
}

} // namespace kestimar
