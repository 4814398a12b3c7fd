#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "card/port_map.hpp"
#include "dos/dos_services.hpp"
#include "run/run_sequence.hpp"
#include "sim/sim_card.hpp"

namespace {

using namespace kestimar;

// DOS that does no I/O: it only counts what it is given, so that nothing the
// run hands it can be optimised away.
class CountingDos final : public DosServices {
public:
    void write_character(char /*character*/) override { ++characters_; }
    void write_string(std::string_view dollar_terminated) override
    {
        characters_ += dos_string_text(dollar_terminated).size();
    }
    std::uint8_t set_date(std::uint16_t year, std::uint8_t month, std::uint8_t day) override
    {
        clock_sum_ += year + month + day;
        return dos_accepted;
    }
    std::uint8_t set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                          std::uint8_t hundredths) override
    {
        clock_sum_ += hours + minutes + seconds + hundredths;
        return dos_accepted;
    }
    int terminate(int exit_status, std::string_view /*complaint*/) override { return exit_status; }

    [[nodiscard]] std::size_t characters() const { return characters_; }
    [[nodiscard]] unsigned clock_sum() const { return clock_sum_; }

private:
    std::size_t characters_ = 0;
    unsigned clock_sum_ = 0;
};

CardSettings july_1987_card(std::uint16_t base, std::uint16_t layout, std::uint32_t busy_reads)
{
    CardSettings settings;
    settings.base = base;
    settings.layout = layout;
    settings.digits = {{{0, 7}, {0, 4}, {8, 7}, {0, 3}, {0, 5}, {0, 9}}};
    settings.busy_reads = busy_reads;
    return settings;
}

// One whole run against a freshly set up card: location, layout, hold, the
// twelve reads, release, the DOS clock calls and the 78-byte report.
void run_against(benchmark::State& state, const CardSettings& settings)
{
    // The loop variable is how the library counts iterations; it is never read.
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        SimCard card{settings};
        CountingDos dos;
        const int status = run_sequence(card, dos);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(dos.characters());
        benchmark::DoNotOptimize(dos.clock_sum());
    }
}

BENCHMARK_CAPTURE(run_against, layout1_at_2C0, july_1987_card(first_base_port, layout1_selector, 0));
BENCHMARK_CAPTURE(run_against, layout0_at_340, july_1987_card(second_base_port, layout0_selector, 0));
BENCHMARK_CAPTURE(run_against, layout1_busy_3_reads, july_1987_card(first_base_port, layout1_selector, 3));

} // namespace

BENCHMARK_MAIN();
