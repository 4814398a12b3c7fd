#include "msdos/int21.hpp"
#include "msdos/int21_dos.hpp"
#include "msdos/port_instructions.hpp"
#include "run/run_sequence.hpp"

// Called by the start-up once the processor is known to be an 80386 or later.
extern "C" [[noreturn]] void kestimar_main()
{
    using namespace kestimar;
    PortInstructionBus bus;
    Int21Dos dos;
    int21::terminate(static_cast<std::uint8_t>(run_sequence(bus, dos)));
}
