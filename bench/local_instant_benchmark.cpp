// What one DOS clock call costs on the system clock side, time zone rules
// included: the work between the card's digits and clock_settime.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

#include "pc/local_instant.hpp"

namespace {

void in_zone(const char* zone)
{
    ::setenv("TZ", zone, 1);
    ::tzset();
}

void set_date_instant(benchmark::State& state)
{
    in_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop counter
        benchmark::DoNotOptimize(kestimar::instant_after_set_date(now, 1987, 7, 4));
    }
}
BENCHMARK(set_date_instant);

void set_time_instant(benchmark::State& state)
{
    in_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop counter
        benchmark::DoNotOptimize(kestimar::instant_after_set_time(now, 9, 5, 3, 0));
    }
}
BENCHMARK(set_time_instant);

} // namespace
