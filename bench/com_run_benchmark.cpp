// What one emulated run of a .COM program costs in process: a fresh engine,
// the program loaded, run against a fresh simulated card to its function 4Ch.
// The program is the file KESTIMAR_COM_FILE names (the bench-com target sets it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "com/com_machine.hpp"
#include "com/program_file.hpp"

namespace {

using namespace kestimar;

ComOptions july_1987(std::uint16_t base, std::uint16_t layout, std::uint32_t busy_reads)
{
    ComOptions options;
    options.card.base = base;
    options.card.layout = layout;
    options.card.digits = {{{0, 7}, {0, 4}, {8, 7}, {0, 3}, {0, 5}, {0, 9}}};
    options.card.busy_reads = busy_reads;
    return options;
}

std::optional<std::vector<std::uint8_t>> program_image()
{
    const char* path =
        std::getenv("KESTIMAR_COM_FILE"); // NOLINT(concurrency-mt-unsafe): read before any thread
    if (path == nullptr) {
        return std::nullopt;
    }
    return read_program_file(path);
}

void run_emulated(benchmark::State& state, const ComOptions& options)
{
    const auto image = program_image();
    const int null_output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (!image || null_output < 0) {
        state.SkipWithError("set KESTIMAR_COM_FILE to a readable .COM file");
        return;
    }
    // The loop variable is how the library counts iterations; it is never read.
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        const int status = run_com_program(*image, options, TraceSink{}, null_output);
        if (status != 0) {
            state.SkipWithError("the program did not run through");
            break;
        }
        benchmark::DoNotOptimize(status);
    }
    ::close(null_output);
}

BENCHMARK_CAPTURE(run_emulated, layout1_at_2C0, july_1987(first_base_port, layout1_selector, 0));
BENCHMARK_CAPTURE(run_emulated, layout0_at_340, july_1987(second_base_port, layout0_selector, 0));
BENCHMARK_CAPTURE(run_emulated, layout1_busy_3_reads, july_1987(first_base_port, layout1_selector, 3));

} // namespace

BENCHMARK_MAIN();
