#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "card/port_bus.hpp"

namespace kestimar {

// One trace line, newline included, in a fixed buffer: tracing allocates nothing.
struct TraceLine {
    std::array<char, 80> characters{};
    std::size_t length = 0;
    [[nodiscard]] std::string_view text() const { return {characters.data(), length}; }
};

template <typename... Values> TraceLine format_trace_line(const char* format, Values... values)
{
    TraceLine line;
    const int length = std::snprintf(line.characters.data(), line.characters.size(), format, values...);
    line.length = length > 0 ? static_cast<std::size_t>(length) : 0;
    return line;
}

// On standard error in one write, so that lines never interleave.
void write_trace_line(const TraceLine& line);

// Trace lines on standard error, one per event, in the order they happen:
//   out 0x2CD 0x01 / in 0x2C4 0x37 / set-date 1987 7 4 0x00 / set-time 9 5 3 0 0x00
void trace_port_in(std::uint16_t port, std::uint8_t value);
void trace_port_out(std::uint16_t port, std::uint8_t value);
void trace_set_date(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t answer);
void trace_set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t hundredths,
                    std::uint8_t answer);

// Passes every access through to a bus, tracing it when asked to.
class TracingBus final : public PortBus {
public:
    TracingBus(PortBus& inner, bool tracing) : inner_(inner), tracing_(tracing) {}

    std::uint8_t in(std::uint16_t port) override
    {
        const std::uint8_t value = inner_.in(port);
        if (tracing_) {
            trace_port_in(port, value);
        }
        return value;
    }
    void out(std::uint16_t port, std::uint8_t value) override
    {
        if (tracing_) {
            trace_port_out(port, value);
        }
        inner_.out(port, value);
    }

private:
    PortBus& inner_;
    bool tracing_;
};

} // namespace kestimar
