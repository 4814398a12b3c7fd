// The real kestimar as a process, always run as an unprivileged user.
//
// No test ever runs kestimar as root: as root it would really probe the
// I/O ports 0x2C0 to 0x34F and set this machine's clock. Every run below goes
// through run_unprivileged, which drops to uid and gid 65534 with no
// capabilities and no way to gain any, checks that it did, and only then
// starts kestimar; when the drop fails, kestimar is not started at all.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/process.hpp"
#include "support/unprivileged.hpp"

namespace kestimar {
namespace {

using testing::CaseName;
using testing::PrintTo;
using testing::program_under_test;

// The child's status when it would not have been unprivileged, and so never started kestimar.
constexpr int not_dropped = testing::not_started;

testing::ProcessResult run_unprivileged(const std::vector<std::string>& arguments,
                                        const char* output_file = nullptr)
{
    // Opened while we may still read the build tree, run by descriptor after
    // the drop: the unprivileged user need not be able to reach its path.
    const std::string program = program_under_test("kestimar");
    const int binary = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (binary < 0) {
        throw std::runtime_error("cannot open " + program);
    }
    testing::ProcessRun run;
    run.argv = {"kestimar"};
    run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
    run.output_file = output_file;
    run.program_fd = binary;
    run.prepare_child = testing::drop_privileges;
    testing::ProcessResult result = testing::run_process(run);
    ::close(binary);
    return result;
}

// What the kernel tells a process without CAP_SYS_RAWIO that asks for ports:
// EPERM, or ENOSYS from a kernel built without ioperm.
bool is_refusal_line(const std::string& line)
{
    const std::string start = "kestimar: cannot access I/O ports 0x2C0-0x2CF and 0x340-0x34F: ";
    return line == start + std::strerror(EPERM) + " (run as root)\n" ||
           line == start + std::strerror(ENOSYS) + "\n";
}

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
};

class UnprivilegedKestimar : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(UnprivilegedKestimar, StopsAtThePortPermission)
{
    const testing::ProcessResult run = run_unprivileged(GetParam().arguments);
    ASSERT_NE(run.exit_status, not_dropped) << "could not drop privileges, so kestimar was not run";
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(is_refusal_line(run.standard_error)) << run.standard_error;
    EXPECT_EQ(run.standard_output, "");
}

// Every run that reaches the card asks for the ports first, and stops there
// when refused: with --trace there is no access to trace yet. (--help,
// --version and refused arguments, which never ask, are run under the trap.)
INSTANTIATE_TEST_SUITE_P(Kestimar, UnprivilegedKestimar,
                         ::testing::Values(ArgumentsCase{"NoArguments", {}},
                                           ArgumentsCase{"Show", {"--show"}},
                                           ArgumentsCase{"Trace", {"--trace"}},
                                           ArgumentsCase{"ShowTrace", {"--show", "--trace"}}),
                         CaseName{});

TEST(UnprivilegedKestimarOutput, RefusalGoesToStderrWhenStdoutIsFull)
{
    const testing::ProcessResult run = run_unprivileged({}, "/dev/full");
    ASSERT_NE(run.exit_status, not_dropped) << "could not drop privileges, so kestimar was not run";
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(is_refusal_line(run.standard_error)) << run.standard_error;
}

} // namespace
} // namespace kestimar
