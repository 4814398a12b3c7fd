#include "pc/port_instructions.hpp"

#if !defined(__x86_64__) && !defined(__i386__)
#error "the processor's port instructions exist on x86 only"
#endif

#include <sys/io.h>

#include <cerrno>

#include "pc/card_ports.hpp"

namespace kestimar {

namespace {

// ioperm and not iopl: the process may then reach these 32 ports and none of
// the other 65504, and it does not gain the right to turn interrupts off.
int request_card_ports()
{
    constexpr int turn_on = 1;
    for (const PortRange& range : card_port_ranges) {
        if (::ioperm(range.first, range.count, turn_on) != 0) {
            return errno;
        }
    }
    return 0;
}

// The plain instructions with the port in DX: no pausing variant, since the
// card needs no delay between accesses, and every card port lies above 0xFF,
// which the immediate form cannot address anyway.
std::uint8_t read_port(std::uint16_t port)
{
    std::uint8_t value = 0;
    asm volatile("inb %w1, %b0" : "=a"(value) : "d"(port));
    return value;
}

void write_port(std::uint16_t port, std::uint8_t value)
{
    asm volatile("outb %b0, %w1" : : "a"(value), "d"(port));
}

} // namespace

const PortAccess port_instructions{request_card_ports, read_port, write_port};

} // namespace kestimar
