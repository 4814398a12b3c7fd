#pragma once

#include <ctime>

namespace kestimar::testing {

// The wall clock's second as the programs under test read it, with
// clock_gettime. std::time may read a coarser clock that lags it by a tick,
// and would put an instant a program read after the second it read it in.
inline std::time_t wall_clock_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

} // namespace kestimar::testing
