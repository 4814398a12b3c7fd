#pragma once

#include <cstdint>

#include "card/port_bus.hpp"

namespace kestimar {

// The card through the processor's own IN and OUT. Under DOS the program runs
// in real mode, where every port is open to it.
class PortInstructionBus final : public PortBus {
public:
    std::uint8_t in(std::uint16_t port) override
    {
        std::uint8_t value = 0;
        asm volatile("inb %w1, %b0" : "=a"(value) : "d"(port));
        return value;
    }
    void out(std::uint16_t port, std::uint8_t value) override
    {
        asm volatile("outb %b0, %w1" : : "a"(value), "d"(port));
    }
};

} // namespace kestimar
