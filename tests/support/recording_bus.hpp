#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "card/port_bus.hpp"

namespace kestimar::testing {

struct Access {
    enum class Kind : std::uint8_t { in, out } kind;
    std::uint16_t port;
    std::uint8_t value;
    bool operator==(const Access&) const = default;
};

inline Access in(std::uint16_t port, std::uint8_t value)
{
    return {Access::Kind::in, port, value};
}
inline Access out(std::uint16_t port, std::uint8_t value)
{
    return {Access::Kind::out, port, value};
}

// The form the trace prints: "out 0x2CD 0x01".
inline std::string to_string(const Access& access)
{
    std::array<char, 32> line{};
    const int length = std::snprintf(line.data(), line.size(), "%s 0x%03X 0x%02X",
                                     access.kind == Access::Kind::in ? "in" : "out", unsigned{access.port},
                                     unsigned{access.value});
    return length > 0 ? line.data() : "unprintable access";
}

inline std::ostream& operator<<(std::ostream& stream, const Access& access)
{
    return stream << to_string(access);
}

using Accesses = std::vector<Access>;

// A log as trace lines, so that expected sequences read like the trace a user sees.
inline std::string trace_text(const Accesses& log)
{
    std::string text;
    for (const Access& access : log) {
        text += to_string(access) + '\n';
    }
    return text;
}

// Passes every access to another bus and keeps a log of it.
class RecordingBus final : public PortBus {
public:
    explicit RecordingBus(PortBus& inner) : inner_(inner) {}

    std::uint8_t in(std::uint16_t port) override
    {
        const std::uint8_t value = inner_.in(port);
        log.push_back(testing::in(port, value));
        return value;
    }
    void out(std::uint16_t port, std::uint8_t value) override
    {
        log.push_back(testing::out(port, value));
        inner_.out(port, value);
    }

    Accesses log;

private:
    PortBus& inner_;
};

// A bus whose reads are answered by a function of the port and of what was
// last written there: for cards that misbehave in one particular way.
class ScriptedBus final : public PortBus {
public:
    using Answer = std::function<std::uint8_t(std::uint16_t port, std::uint8_t last_written)>;
    explicit ScriptedBus(Answer answer) : answer_(std::move(answer)) {}

    std::uint8_t in(std::uint16_t port) override { return answer_(port, written_[port]); }
    void out(std::uint16_t port, std::uint8_t value) override { written_[port] = value; }

private:
    Answer answer_;
    std::vector<std::uint8_t> written_ = std::vector<std::uint8_t>(0x10000, 0xFF);
};

} // namespace kestimar::testing
