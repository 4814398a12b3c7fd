#pragma once

#include "edge/trace.hpp"
#include "pc/clock_setter.hpp"

namespace kestimar {

// Passes every setting of the clock through, tracing it when the sink is on,
// in the lines kestimar-trap writes for the calls it holds back:
// "clock-set SECONDS.NANOSECONDS" when the clock took the instant, "refused
// clock_settime ERROR" when the kernel refused it.
class TracingClock final : public ClockSetter {
public:
    TracingClock(ClockSetter& inner, TraceSink trace) : inner_(inner), trace_(trace) {}

    [[nodiscard]] int set(const timespec& instant) override
    {
        const int refusal = inner_.set(instant);
        if (trace_.on()) {
            trace_.write(refusal == 0
                             ? clock_set_line(instant.tv_sec, static_cast<std::uint32_t>(instant.tv_nsec))
                             : refused_line("clock_settime", refusal));
        }
        return refusal;
    }

private:
    ClockSetter& inner_;
    TraceSink trace_;
};

} // namespace kestimar
