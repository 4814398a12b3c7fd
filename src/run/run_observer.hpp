#pragma once

#include <cstdint>

#include "card/program_state.hpp"
#include "dos/clock_update.hpp"

namespace kestimar {

// What a run finds, step by step, for a back end that tells it in words
// (--verbose) or notes what the user should know. It only listens: nothing
// it does changes the run.
class RunObserver {
public:
    // Where the port table stands after the location probe: 0x2C0, or 0x340
    // when the first base did not read back.
    virtual void card_located(std::uint16_t base) = 0;
    virtual void layout_detected(std::uint16_t layout_selector) = 0;
    // Only when the card held: the hold requests it took (see hold_clock).
    virtual void clock_held(int hold_requests) = 0;
    virtual void clock_read(const ClockReading& reading) = 0;
    virtual void clock_updated(const ClockUpdate& update) = 0;

protected:
    RunObserver() = default;
    RunObserver(const RunObserver&) = default;
    RunObserver& operator=(const RunObserver&) = default;
    ~RunObserver() = default;
};

} // namespace kestimar
