// What the trap does not carry out ends the run: one clear line, and the
// command killed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "trap/fixture_under_trap.hpp"

namespace kestimar::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

struct RefusalCase {
    std::string scenario;
    std::string message;
    std::vector<std::string> trap_arguments{};
    // For a timeout: the run lasts at least this long, and ends well before the default of 5 seconds.
    std::chrono::milliseconds lasts_at_least{0};
};

void PrintTo(const RefusalCase& row, std::ostream* stream)
{
    *stream << row.scenario;
}

class RunEndsWithClearError : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RunEndsWithClearError, AndTheCommandIsKilled)
{
    std::vector<std::string> arguments = GetParam().trap_arguments;
    arguments.push_back("--trace");
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = run_trap(arguments, {GetParam().scenario});
    const auto lasted = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.hung);
    EXPECT_EQ(result.exit_status, 1);
    if (GetParam().lasts_at_least.count() > 0) {
        EXPECT_GE(lasted, GetParam().lasts_at_least);
        EXPECT_LT(lasted, std::chrono::seconds{4});
    }
    EXPECT_THAT(result.standard_error,
                AllOf(StartsWith("kestimar-trap: " + fixture + " "), HasSubstr(GetParam().message)));
    EXPECT_EQ(std::count(result.standard_error.begin(), result.standard_error.end(), '\n'), 1)
        << result.standard_error;
    EXPECT_THAT(result.standard_output, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, RunEndsWithClearError,
    ::testing::Values(
        RefusalCase{"in-word", "executed a word-wide IN or OUT at 0x"},
        RefusalCase{"out-word", "executed a word-wide IN or OUT at 0x"},
        RefusalCase{"in-doubleword", "executed a doubleword-wide IN or OUT at 0x"},
        RefusalCase{"insb", "executed a string port instruction (INS or OUTS)"},
        RefusalCase{"outsb", "executed a string port instruction (INS or OUTS)"},
        RefusalCase{"fork", "started another process or thread"},
        RefusalCase{"thread", "started another process or thread"},
        // Untraced, the second process would escape the trap: it is refused before it starts.
        RefusalCase{"clone-untraced", "started another process or thread"},
        RefusalCase{"clone3-untraced", "started another process or thread"},
        RefusalCase{"int80-fork", "started another process or thread"},
        RefusalCase{"x32", "made a system call the trap does not follow (number 1073741863, architecture "
                           "0xc000003e)"},
        RefusalCase{"sleep",
                    "was still running after 0.5 seconds and was killed",
                    {"--timeout", "0.5"},
                    std::chrono::milliseconds{500}}),
    [](const auto& row) {
        std::string name = row.param.scenario;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

} // namespace
} // namespace kestimar::testing
