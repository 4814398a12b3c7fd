// What one emulated run of a .COM program costs in process: a fresh engine,
// the program loaded, run against a fresh simulated card to its function 4Ch.
// Usage: kestimar-com-bench FILE.COM [benchmark options]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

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

void run_emulated(benchmark::State& state, const std::vector<std::uint8_t>& image, const ComOptions& options,
                  int output_fd)
{
    // The loop variable is how the library counts iterations; it is never read.
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        const int status = run_com_program(image, options, output_fd);
        if (status != 0) {
            state.SkipWithError("the program did not run through");
            break;
        }
        benchmark::DoNotOptimize(status);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fputs("usage: kestimar-com-bench FILE.COM [benchmark options]\n", stderr);
        return 2;
    }
    const auto image = read_program_file(argv[1]);
    const int null_output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (!image || null_output < 0) {
        return 1;
    }
    benchmark::RegisterBenchmark("run_emulated/layout1_at_2C0", run_emulated, *image,
                                 july_1987(first_base_port, layout1_selector, 0), null_output);
    benchmark::RegisterBenchmark("run_emulated/layout0_at_340", run_emulated, *image,
                                 july_1987(second_base_port, layout0_selector, 0), null_output);
    benchmark::RegisterBenchmark("run_emulated/layout1_busy_3_reads", run_emulated, *image,
                                 july_1987(first_base_port, layout1_selector, 3), null_output);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::close(null_output);
    return 0;
}
