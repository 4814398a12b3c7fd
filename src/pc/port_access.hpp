#pragma once

#include <cstdint>

#include "card/port_bus.hpp"

namespace kestimar {

// One way of reaching the card's I/O ports: how to get the kernel's
// permission for them, and a byte in and a byte out. Each way lives in a file
// of its own, so the rest of the program never depends on how it is done.
struct PortAccess {
    // Asks once, before the first card access, for the card's ports and no
    // others; 0 when granted, else the errno of the refusal.
    int (*request_permission)();
    std::uint8_t (*read)(std::uint16_t port);
    void (*write)(std::uint16_t port, std::uint8_t value);
};

// The program's port bus on a way of port access: every access goes straight
// through, one at a time, with nothing in between.
class PortAccessBus final : public PortBus {
public:
    explicit PortAccessBus(const PortAccess& access) : access_(access) {}

    std::uint8_t in(std::uint16_t port) override { return access_.read(port); }
    void out(std::uint16_t port, std::uint8_t value) override { access_.write(port, value); }

private:
    const PortAccess& access_;
};

} // namespace kestimar
