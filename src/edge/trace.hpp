#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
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
    line.length = length > 0 ? std::min(static_cast<std::size_t>(length), line.characters.size() - 1) : 0;
    return line;
}

// Where a tool keeps its trace lines to write them later (kestimar-trap,
// which writes its trace once the command it runs has ended).
class TraceStore {
public:
    virtual void keep(std::string_view line) = 0;

protected:
    TraceStore() = default;
    ~TraceStore() = default;
    TraceStore(const TraceStore&) = default;
    TraceStore& operator=(const TraceStore&) = default;
};

// Where the trace goes: a descriptor the tool holds (standard error for
// --trace, the file of --trace-file), a store, or nowhere.
class TraceSink {
public:
    constexpr TraceSink() = default;
    // Where the descriptor is the journal's stream, each line goes at debug priority.
    explicit TraceSink(int fd);
    explicit constexpr TraceSink(TraceStore& store) : store_(&store) {}

    [[nodiscard]] constexpr bool on() const { return fd_ >= 0 || store_ != nullptr; }

    // In one write, so that lines never interleave; nothing when the trace is off.
    void write(const TraceLine& line) const;

private:
    int fd_ = -1;
    bool journal_ = false;
    TraceStore* store_ = nullptr;
};

// The sink the options ask for: --trace-file FILE (created, or emptied,
// close-on-exec), else standard error with --trace, else none. nullopt,
// after a line on standard error, when the file cannot be opened.
[[nodiscard]] std::optional<TraceSink> open_trace(std::string_view program, bool trace,
                                                  const char* trace_file);

// Trace lines, one per event, in the order they happen:
//   out 0x2CD 0x01 / in 0x2C4 0x37 / set-date 1987 7 4 0x00 / set-time 9 5 3 0 0x00
[[nodiscard]] TraceLine port_in_line(std::uint16_t port, std::uint8_t value);
[[nodiscard]] TraceLine port_out_line(std::uint16_t port, std::uint8_t value);
[[nodiscard]] TraceLine set_date_line(std::uint16_t year, std::uint8_t month, std::uint8_t day,
                                      std::uint8_t answer);
[[nodiscard]] TraceLine set_time_line(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                                      std::uint8_t hundredths, std::uint8_t answer);

// The Linux calls on the system clock, as the trap holds them back and as
// kestimar makes them:
//   clock-set 552384303.000000000            (the wall clock set to this Unix time)
//   refused clock_settime EPERM              (a call answered with the kernel's error)
[[nodiscard]] TraceLine clock_set_line(std::int64_t seconds, std::uint32_t nanoseconds);
// call names the call ("clock_settime", "ioctl TIOCSTI"); error is a positive errno value.
[[nodiscard]] TraceLine refused_line(std::string_view call, int error);

// Passes every access through to a bus, tracing it when the sink is on.
class TracingBus final : public PortBus {
public:
    TracingBus(PortBus& inner, TraceSink trace) : inner_(inner), trace_(trace) {}

    std::uint8_t in(std::uint16_t port) override
    {
        const std::uint8_t value = inner_.in(port);
        if (trace_.on()) {
            trace_.write(port_in_line(port, value));
        }
        return value;
    }
    void out(std::uint16_t port, std::uint8_t value) override
    {
        if (trace_.on()) {
            trace_.write(port_out_line(port, value));
        }
        inner_.out(port, value);
    }

private:
    PortBus& inner_;
    TraceSink trace_;
};

} // namespace kestimar
