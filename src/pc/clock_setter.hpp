#pragma once

#include <ctime>

namespace kestimar {

// The one call that changes the system clock, kept apart so that everything
// leading up to it runs in tests without touching the machine's clock.
class ClockSetter {
public:
    // 0 when the clock took the instant, else the errno of the refusal.
    [[nodiscard]] virtual int set(const timespec& instant) = 0;

protected:
    ClockSetter() = default;
    ClockSetter(const ClockSetter&) = default;
    ClockSetter& operator=(const ClockSetter&) = default;
    ~ClockSetter() = default;
};

// The Linux system clock, CLOCK_REALTIME. Setting it needs CAP_SYS_TIME.
class RealtimeClock final : public ClockSetter {
public:
    [[nodiscard]] int set(const timespec& instant) override;
};

} // namespace kestimar
