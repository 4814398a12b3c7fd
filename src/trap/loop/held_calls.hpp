#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "edge/trace.hpp"
#include "trap/calls/argument_rules.hpp"
#include "trap/calls/syscall_convention.hpp"
#include "trap/calls/syscall_rules.hpp"

// What the trap does with a system call of the command at its entry, once
// syscall_rules.hpp has said what kind of call it is: it lets it through, or
// holds it back with the answer argument_rules.hpp gives, and traces it.
// Arguments are read in the layout of the call's table (syscall_convention.hpp).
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
    // args are as the kernel reads them (call_registers).
    [[nodiscard]] std::optional<std::int64_t>
    answer(SyscallKind kind, const std::array<std::uint64_t, 6>& args, TimeLayout layout);

private:
    std::int64_t traced(std::string_view call, std::int64_t answer, const TraceLine& done);
    std::int64_t refused(std::string_view call, int error);
    std::optional<GivenTime> read_time(std::uint64_t address, TimeLayout layout, bool is_timespec) const;
    std::optional<Adjustment> read_adjustment(std::uint64_t address, TimeLayout layout) const;
    std::int64_t clock_settime_call(std::int32_t clock_id, std::uint64_t address, TimeLayout layout);
    std::int64_t settimeofday_call(std::uint64_t time_address, std::uint64_t zone_address, TimeLayout layout);
    std::int64_t stime_call(std::uint64_t address);
    std::int64_t time_of_day_answer(std::string_view call, const TimeOfDayCall& given);
    std::optional<std::int64_t> adjustment_call(std::string_view call, std::int32_t clock_id,
                                                std::uint64_t address, TimeLayout layout);
    static ClockReadings clocks_now();

    ChildMemory memory_;
    TraceSink trace_;
};

} // namespace kestimar
