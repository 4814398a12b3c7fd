#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "sim/trace.hpp"
#include "trap/argument_rules.hpp"
#include "trap/syscall_rules.hpp"

// What the trap does with a system call of the command at its entry, once
// syscall_rules.hpp has said what kind of call it is: it lets it through, or
// holds it back with the answer argument_rules.hpp gives, and traces it.
// Arguments are read as x86-64 lays them out.
namespace kestimar {

// The stopped command's memory, as its tracer reads it.
class ChildMemory {
public:
    explicit ChildMemory(pid_t child) : child_(child) {}

    // Up to out.size() bytes; returns how many could be read from the start.
    std::size_t read(std::uint64_t address, std::span<std::byte> out) const;

    template <typename Value> [[nodiscard]] std::optional<Value> read(std::uint64_t address) const
    {
        Value value{};
        if (read(address, std::as_writable_bytes(std::span{&value, 1})) != sizeof value) {
            return std::nullopt;
        }
        return value;
    }

private:
    pid_t child_;
};

class HeldCalls {
public:
    HeldCalls(ChildMemory memory, TraceSink trace) : memory_(memory), trace_(trace) {}

    // The answer for a call the trap holds back (0 or more, or minus an
    // errno value); nullopt lets it through to the kernel.
    [[nodiscard]] std::optional<std::int64_t> answer(SyscallKind kind, const std::uint64_t (&args)[6]);

private:
    std::int64_t traced(std::string_view call, std::int64_t answer, const TraceLine& done);
    std::int64_t refused(std::string_view call, int error);
    std::int64_t clock_settime_call(std::int32_t clock_id, std::uint64_t address);
    std::int64_t settimeofday_call(std::uint64_t time_address, std::uint64_t zone_address);
    std::optional<std::int64_t> adjustment_call(std::string_view call, std::int32_t clock_id,
                                                std::uint64_t address);
    static ClockReadings clocks_now();

    ChildMemory memory_;
    TraceSink trace_;
};

} // namespace kestimar
