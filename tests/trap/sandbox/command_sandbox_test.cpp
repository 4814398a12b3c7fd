// The command's sandbox: what it cannot reach, its calls, its memory, its
// keyrings and namespaces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/keyctl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trap/fixture_under_trap.hpp"
#include "trap/trap_build.hpp"

namespace kestimar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The command of one trap tries to reach the command of another, and its
// own trap: signal, prlimit, /proc, process_vm_readv, ptrace. Neither is in
// its sight (its PID namespace); the last two its filter refuses besides.
// Unprivileged, both run as the same user; as root, each as a user of its own.
void expect_out_of_reach(const std::function<ProcessResult(const std::string&)>& reach_from_a_trap,
                         const std::vector<std::string>& trap_prefix)
{
    ProcessRun other_run;
    other_run.argv = trap_prefix;
    other_run.argv.insert(other_run.argv.end(),
                          {trap, "--timeout", "60", "--", fixture, "announce-and-sleep"});
    const StartedProcess other = start_process(other_run);
    ASSERT_GT(other.pid, 0);
    read_until(other.out_fd, "\n");
    // setpriv execs the trap: the same process.
    const pid_t victim = command_of(other.pid);
    ASSERT_GT(victim, 0);

    const ProcessResult result = reach_from_a_trap(std::to_string(victim));
    kill(victim, SIGKILL);
    int status = 0;
    waitpid(other.pid, &status, 0);
    close(other.out_fd);
    close(other.err_fd);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_THAT(lines_of(result.standard_output),
                ElementsAre("other kill -> No such process", "other prlimit -> No such process",
                            "other maps -> No such file or directory",
                            "other process_vm_readv -> Operation not permitted",
                            "other ptrace seize -> Operation not permitted", "parent out of sight"));
}

TEST(TrappedCommand, ReachesNoOtherProcessNorItsTrap)
{
    expect_out_of_reach([](const std::string& victim) { return run_trap({}, {"reach", victim}); }, {});
}

TEST(TrapRunUnprivileged, ItsCommandReachesNoOtherProcessOfItsUserNorTheTrap)
{
    if (running_as_root() && (!runnable_by_anyone(trap) || !runnable_by_anyone(fixture))) {
        GTEST_SKIP() << "the build lies below a directory closed to other users";
    }
    const std::vector<std::string> prefix = running_as_root() ? unprivileged({}) : std::vector<std::string>{};
    expect_out_of_reach(
        [](const std::string& victim) {
            return *run_trap_unprivileged({"--", fixture, "reach", victim});
        },
        prefix);
}

// The caller's session keyring, with a key in it, is not the command's: it
// has one of its own, and its filter refuses every keyring call besides.
TEST(TrappedCommand, HasASessionKeyringOfItsOwn)
{
    ProcessRun run;
    run.argv = {trap, "--", fixture, "keyring"};
    run.prepare_child = [] {
        constexpr std::string_view secret = "a secret of the caller's";
        return syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, "trap-test-session") >= 0 &&
               syscall(SYS_add_key, "user", "trap-test-secret", secret.data(), secret.size(),
                       KEY_SPEC_SESSION_KEYRING) >= 0;
    };
    const ProcessResult result = run_process(run);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, "caller's key -> " + std::string{std::strerror(EPERM)} + "\n");
}

// A listening socket in a folder of the test's own, which the command can see.
class ListeningSocket {
public:
    ListeningSocket()
    {
        std::string folder = std::filesystem::path{fixture}.parent_path() / "socket-XXXXXX";
        if (mkdtemp(folder.data()) == nullptr) {
            return;
        }
        folder_ = folder;
        path_ = folder_ + "/listening";
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            chmod(path_.c_str(), 0777) != 0 || chmod(folder_.c_str(), 0755) != 0 || listen(fd_, 4) != 0) {
            path_.clear();
        }
    }
    ~ListeningSocket()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] bool was_called() const
    {
        pollfd waiting{fd_, POLLIN, 0};
        return poll(&waiting, 1, 0) != 0;
    }

private:
    std::string folder_;
    std::string path_;
    int fd_ = -1;
};

// What a run of kestimar never does: a socket (a server outside, listening
// on a file the command can see, could hand it a folder outside its
// read-only mounts, or take its output), io_uring (whose kernel thread
// writes the command's memory while the trap reads it), or memory both
// writable and executable. Each is refused and traced.
TEST(TrappedCommand, MakesOnlyTheCallsOfItsList)
{
    const ListeningSocket server;
    ASSERT_FALSE(server.path().empty());
    const ProcessResult result = run_trap({"--trace"}, {"refused-calls", server.path()});
    ASSERT_FALSE(result.hung);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_THAT(lines_of(result.standard_output),
                ElementsAre("socket unix -> Operation not permitted", "socketpair -> Operation not permitted",
                            "io_uring_setup sqpoll -> Operation not permitted",
                            "mmap write and execute -> Operation not permitted"));
    EXPECT_THAT(lines_of(result.standard_error),
                ElementsAre("refused socket EPERM", "refused socketpair EPERM",
                            "refused io_uring_setup EPERM", "refused mmap EPERM"));
    EXPECT_FALSE(server.was_called());
}

// The command cannot fill the host's memory, nor raise its bound.
TEST(TrappedCommand, IsBoundInMemory)
{
    if (sanitized_build) {
        GTEST_SKIP() << "a sanitized build's commands need the whole address space for their shadow memory";
    }
    const ProcessResult result = run_trap({"--trace"}, {"memory-bound"});
    ASSERT_FALSE(result.hung);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, "mmap 1 GiB -> Cannot allocate memory\n"
                                      "setrlimit address space -> Operation not permitted\n");
    EXPECT_EQ(result.standard_error, "refused prlimit64 EPERM\n");
}

// A key the command leaves in its user keyring is gone with its run: the
// next run as the same user finds none. As root both runs are the user
// named; unprivileged, the caller's.
TEST(TrappedCommand, LeavesNoKeyInItsUserKeyringForTheNextRun)
{
    const std::vector<std::string> user =
        running_as_root() ? std::vector<std::string>{"--user", "daemon"} : std::vector<std::string>{};
    const ProcessResult first = run_trap(user, {"user-keyring"});
    ASSERT_EQ(first.exit_status, 0) << first.standard_error;
    EXPECT_THAT(first.standard_output, StartsWith("an earlier run's key -> "));
    EXPECT_THAT(first.standard_output, Not(HasSubstr("found")));
    const ProcessResult second = run_trap(user, {"user-keyring"});
    ASSERT_EQ(second.exit_status, 0) << second.standard_error;
    EXPECT_EQ(second.standard_output, first.standard_output);
}

std::string own_namespace(const std::string& kind)
{
    std::array<char, 64> target{};
    const auto length = readlink(("/proc/self/ns/" + kind).c_str(), target.data(), target.size() - 1);
    return length > 0 ? std::string{target.data()} : std::string{};
}

// What the command sees, against what its caller sees: namespaces of its
// own, no Unix socket of the machine's (the test binds one), a /tmp of its
// own (the test's folder in the machine's is not there), a read-only root,
// and maps of its one user and group. As root and, through setpriv,
// unprivileged.
TEST(TrappedCommand, SeesASandboxOfItsOwn)
{
    const int abstract = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(abstract, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "kestimar-test-sandbox-" + std::to_string(getpid());
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    ASSERT_EQ(bind(abstract, reinterpret_cast<const sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    ASSERT_EQ(listen(abstract, 1), 0);
    TemporaryDirectory in_the_machines_tmp;

    std::vector<std::pair<std::string, std::optional<ProcessResult>>> runs;
    const std::string& machine_tmp_folder = in_the_machines_tmp.path();
    runs.emplace_back("as the tests run", run_trap({}, {"sandbox", machine_tmp_folder}));
    if (running_as_root()) {
        runs.emplace_back("unprivileged",
                          run_trap_unprivileged({"--", fixture, "sandbox", machine_tmp_folder}));
    }
    close(abstract);
    for (const auto& [how, result] : runs) {
        if (!result) {
            continue; // the build lies below a directory closed to other users
        }
        ASSERT_EQ(result->exit_status, 0) << how << ": " << result->standard_error;
        const std::vector<std::string> lines = lines_of(result->standard_output);
        ASSERT_EQ(lines.size(), 11U) << how << ": " << result->standard_output;
        for (std::size_t index = 0; index < 5; ++index) {
            const std::string kind = lines[index].substr(3, lines[index].find(' ', 3) - 3);
            EXPECT_THAT(lines[index], StartsWith("ns " + kind + " " + kind + ":[")) << how;
            EXPECT_NE(lines[index], "ns " + kind + " " + own_namespace(kind)) << how;
        }
        EXPECT_THAT(std::vector(lines.begin() + 5, lines.begin() + 8),
                    ElementsAre("unix socket lines 1", "machine's tmp folder No such file or directory",
                                "root read-only yes"))
            << how;
        // The command's ids, each mapped to itself alone.
        const auto gid = static_cast<gid_t>(number_after(lines[8], "gid "));
        if (how == "unprivileged") {
            EXPECT_EQ(gid, 65534U);
        } else if (!running_as_root()) {
            EXPECT_EQ(gid, getgid());
        }
        const std::string id = std::to_string(gid);
        EXPECT_EQ(lines[10], "gid_map " + id + " " + id + " 1") << how;
        EXPECT_THAT(lines[9], StartsWith("uid_map ")) << how;
        const std::string uid = lines[9].substr(8, lines[9].find(' ', 8) - 8);
        EXPECT_EQ(lines[9], "uid_map " + uid + " " + uid + " 1") << how;
    }
}

} // namespace
} // namespace kestimar::testing
