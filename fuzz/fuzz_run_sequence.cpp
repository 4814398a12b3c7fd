#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "run_checker.hpp"
#include "run_record.hpp"

// One fuzz input is everything a card answers: each port read takes the next
// byte. Any broken promise stops the fuzzer with the reason, so that the
// input that caused it is kept.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestimar::fuzzing;
    const RunRecord run = record_run(std::span<const std::uint8_t>{data, size});
    if (const auto breach = find_breach(run)) {
        const std::string line = "kestimar-fuzz: breach: " + *breach + "\n";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
        std::abort();
    }
    return 0;
}
