#include "msdos/int21_dos.hpp"
#include "msdos/port_instructions.hpp"
#include "run/run_sequence.hpp"

// Called by the start-up once the processor is known to be an 80386 or later
// and the memory enough, with what function 30h answered in AL.
extern "C" [[noreturn]] void kestimar_main(std::uint8_t dos_major_version)
{
    using namespace kestimar;
    PortInstructionBus bus;
    Int21Dos dos{dos_major_version};
    dos.end_program(run_sequence(bus, dos));
}
