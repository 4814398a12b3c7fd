// The real kestimar as a process, always run as an unprivileged user.
//
// No test ever runs kestimar as root: as root it would really probe the
// I/O ports 0x2C0 to 0x34F and set this machine's clock. Every run below goes
// through run_unprivileged, which drops to uid and gid 65534 with no
// capabilities and no way to gain any, checks that it did, and only then
// starts kestimar; when the drop fails, kestimar is not started at all.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/process.hpp"

namespace kestimar {
namespace {

using testing::built_program;
using testing::CaseName;
using testing::PrintTo;

constexpr uid_t nobody = 65534;
constexpr int not_dropped = 125; // the child's status when it would not have been unprivileged

// True once the calling process has no user or group id 0 and no capability.
bool is_unprivileged()
{
    uid_t real = 0;
    uid_t effective = 0;
    uid_t saved = 0;
    if (::getresuid(&real, &effective, &saved) != 0 || real == 0 || effective == 0 || saved == 0) {
        return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
    if (::syscall(SYS_capget, &header, data.data()) != 0) {
        return false;
    }
    for (const auto& word : data) {
        if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) {
            return false;
        }
    }
    return true;
}

// In the child, between fork and exec: what setpriv --reuid=65534
// --regid=65534 --clear-groups --inh-caps=-all --no-new-privs does, done
// here so that it can be checked before anything runs.
void drop_privileges()
{
    if (::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0) {
            ::_exit(not_dropped);
        }
    }
    // Whoever we are now: keep no inheritable capability and gain none at exec.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> none{};
    if (::syscall(SYS_capset, &header, none.data()) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        !is_unprivileged()) {
        ::_exit(not_dropped);
    }
}

struct Outcome {
    std::string standard_output;
    std::string standard_error;
    int exit_status = -1;
};

Outcome run_unprivileged(const std::vector<std::string>& arguments, const char* output_file = nullptr)
{
    // Opened while we may still read the build tree, run by descriptor after
    // the drop: the unprivileged user need not be able to reach its path.
    const std::string program = built_program("kestimar");
    const int binary = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (binary < 0) {
        throw std::runtime_error("cannot open " + program);
    }
    std::array<int, 2> out_pipe{};
    std::array<int, 2> err_pipe{};
    if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv_text{"kestimar"};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argv_text) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        const int output = output_file != nullptr ? ::open(output_file, O_WRONLY) : out_pipe[1];
        if (output < 0 || ::dup2(output, 1) < 0 || ::dup2(err_pipe[1], 2) < 0) {
            ::_exit(not_dropped);
        }
        drop_privileges();
        ::fexecve(binary, argv.data(), environ);
        ::_exit(127);
    }
    ::close(binary);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    Outcome outcome;
    std::array<pollfd, 2> streams{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&outcome.standard_output, &outcome.standard_error};
    for (int open_streams = 2; open_streams > 0;) {
        ::poll(streams.data(), streams.size(), -1);
        for (std::size_t index = 0; index < streams.size(); ++index) {
            if (streams[index].fd < 0 || streams[index].revents == 0) {
                continue;
            }
            std::array<char, 4096> chunk{};
            const ssize_t got = ::read(streams[index].fd, chunk.data(), chunk.size());
            if (got > 0) {
                sinks[index]->append(chunk.data(), static_cast<std::size_t>(got));
            } else {
                ::close(streams[index].fd);
                streams[index].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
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

TEST_P(UnprivilegedKestimar, StopsAtThePortPermissionWhateverItsArguments)
{
    const Outcome run = run_unprivileged(GetParam().arguments);
    ASSERT_NE(run.exit_status, not_dropped) << "could not drop privileges, so kestimar was not run";
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(is_refusal_line(run.standard_error)) << run.standard_error;
    EXPECT_EQ(run.standard_output, "");
}

// Arguments are not read: a run with them is a run without them.
INSTANTIATE_TEST_SUITE_P(
    Kestimar, UnprivilegedKestimar,
    ::testing::Values(ArgumentsCase{"NoArguments", {}}, ArgumentsCase{"Help", {"--help"}},
                      ArgumentsCase{"Version", {"--version"}},
                      ArgumentsCase{"SimulatorOptions", {"--card-at", "0x340", "--trace"}},
                      ArgumentsCase{"Words", {"set", "the", "clock"}}),
    CaseName{});

TEST(UnprivilegedKestimarOutput, RefusalGoesToStandardErrorEvenWhenStandardOutputIsFull)
{
    const Outcome run = run_unprivileged({}, "/dev/full");
    ASSERT_NE(run.exit_status, not_dropped) << "could not drop privileges, so kestimar was not run";
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(is_refusal_line(run.standard_error)) << run.standard_error;
}

} // namespace
} // namespace kestimar
