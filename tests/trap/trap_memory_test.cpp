// A trap refused memory ends the run with one line.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>

#include "trap/fixture_under_trap.hpp"

namespace kestimar::testing {
namespace {

// The trap's address space, as the kernel gives it for a run that waits.
std::size_t address_space_of_a_waiting_trap()
{
    ProcessRun run;
    run.argv = {trap, "--timeout", "60", "--", fixture, "announce-and-sleep"};
    const StartedProcess started = start_process(run);
    read_until(started.out_fd, "\n");
    std::ifstream status{"/proc/" + std::to_string(started.pid) + "/status"};
    std::size_t kilobytes = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmPeak:")) {
            kilobytes = static_cast<std::size_t>(number_after(line, "VmPeak:"));
        }
    }
    kill(command_of(started.pid), SIGKILL);
    int exit_status = 0;
    waitpid(started.pid, &exit_status, 0);
    close(started.out_fd);
    close(started.err_fd);
    return kilobytes * 1024;
}

// A caller that takes none of a flood of output, with the trap's memory
// held below what it would keep: the run ends with one line, and the trap
// does not abort.
TEST(TrapMemory, RefusedEndsTheRunWithOneLine)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any bound here leaves";
#endif
    const std::size_t waiting = address_space_of_a_waiting_trap();
    ASSERT_GT(waiting, 0U);
    ProcessRun run;
    run.argv = {trap, "--timeout", "60", "--", fixture, "flood-output"};
    run.prepare_child = [waiting] {
        // Room for 24 MiB more: less than the 64 MiB of output the trap would keep.
        const rlimit bound{waiting + (std::size_t{24} << 20), waiting + (std::size_t{24} << 20)};
        return setrlimit(RLIMIT_AS, &bound) == 0;
    };
    const StartedProcess started = start_process(run);
    ASSERT_GT(started.pid, 0);
    // Nothing is read until the trap has ended.
    const bool ended = ends_within_a_minute(started.pid);
    EXPECT_TRUE(ended);
    if (!ended) {
        kill(started.pid, SIGKILL);
    }
    close(started.out_fd);
    const std::string error = read_all(started.err_fd);
    close(started.err_fd);
    int status = 0;
    waitpid(started.pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(error, "kestimar-trap: out of memory; the run was ended\n");
}

} // namespace
} // namespace kestimar::testing
