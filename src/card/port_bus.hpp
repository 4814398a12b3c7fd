#pragma once

#include <cstdint>

namespace kestimar {

// The program's one way to the card: a byte in from a port, a byte out to it.
// Back ends (the simulated card, the processor's own port instructions) implement it.
class PortBus {
public:
    virtual std::uint8_t in(std::uint16_t port) = 0;
    virtual void out(std::uint16_t port, std::uint8_t value) = 0;

protected:
    PortBus() = default;
    PortBus(const PortBus&) = default;
    PortBus& operator=(const PortBus&) = default;
    ~PortBus() = default;
};

} // namespace kestimar
