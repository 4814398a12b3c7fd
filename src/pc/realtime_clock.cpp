/*
 * Sets the system-wide real-time clock, handing back errno on failure.
 */
#include <cerrno>

#include "pc/clock_setter.hpp"

namespace kestimar {

int RealtimeClock::set(const timespec& instant)
{
    return clock_settime(CLOCK_REALTIME, &instant) == 0 ? 0 : errno;
}

} // namespace kestimar
