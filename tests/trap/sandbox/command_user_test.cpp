// The user the command runs as: unprivileged, the one named, or an id of its
// own for the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "trap/fixture_under_trap.hpp"
#include "trap/sandbox/command_user.hpp"

namespace kestimar::testing {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::vector<std::string> unprivileged_identity(uid_t uid)
{
    const std::string id = std::to_string(uid);
    const std::string none = "0000000000000000";
    return {"uid " + id + " " + id + " " + id, "groups 0", "CapInh " + none, "CapPrm " + none,
            "CapEff " + none, "CapBnd " + none, "CapAmb " + none, "NoNewPrivs 1",
            // Under the filter that ends the run at any process start (seccomp mode 2).
            "Seccomp 2", "Seccomp_filters 1"};
}

// Run as root, the command gets a user id of its own for the run, from the
// range kept for dynamically allocated users; run unprivileged, the caller's.
TEST(TrappedCommand, RunsUnprivilegedWithNoCapabilities)
{
    const ProcessResult result = run_trap({}, {"whoami"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const std::vector<std::string> got = lines_of(result.standard_output);
    ASSERT_FALSE(got.empty());
    const auto uid = static_cast<uid_t>(number_after(got[0], "uid "));
    if (running_as_root()) {
        EXPECT_GE(uid, 61184U);
        EXPECT_LE(uid, 65519U);
        EXPECT_EQ(getpwuid(uid), nullptr) << "a user of the system: " << uid;
    } else {
        EXPECT_EQ(uid, getuid());
    }
    EXPECT_THAT(got, ElementsAreArray(unprivileged_identity(uid)));
}

TEST(TrappedCommand, RunsAsTheUserNamed)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "only root can start the command as another user";
    }
    const passwd* daemon = getpwnam("daemon");
    ASSERT_NE(daemon, nullptr);
    const ProcessResult result = run_trap({"--user", "daemon"}, {"whoami"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_THAT(lines_of(result.standard_output), ElementsAreArray(unprivileged_identity(daemon->pw_uid)));
}

TEST(TrappedCommand, RootOrAnUnknownUserIsRefused)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "--user only counts when the trap runs as root";
    }
    for (const std::string user : {"root", "no-such-user-here"}) {
        const ProcessResult result = run_trap({"--user", user}, {"output"});
        EXPECT_EQ(result.exit_status, 2) << user;
        EXPECT_THAT(lines_of(result.standard_error),
                    ElementsAre(AllOf(StartsWith("kestimar-trap: --user"), HasSubstr(user)),
                                "kestimar-trap: try 'kestimar-trap --help' for the options"))
            << user;
        EXPECT_THAT(result.standard_output, IsEmpty()) << user;
    }
}

TEST(TrapRunUnprivileged, StillTrapsPortsAndClock)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "setpriv needs root to change the user";
    }
    if (!runnable_by_anyone(trap) || !runnable_by_anyone(fixture)) {
        GTEST_SKIP() << "the build lies below a directory closed to other users";
    }
    ProcessRun run;
    run.argv =
        unprivileged({trap, "--trace", "--date", "07-04-87", "--time", "09:05:03", "--", fixture, "ports"});
    const ProcessResult result = run_process(run);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_THAT(result.standard_error, HasSubstr("in 0x2C4 0x09\n"));
    EXPECT_THAT(result.standard_output, HasSubstr("in-dx 0x2C4 rax 0x1122334455667709\n"));
}

TEST(TrapRunUnprivileged, SaysThatUserIsLeftAlone)
{
    const auto result = run_trap_unprivileged({"--user", "daemon", "--", fixture, "exit", "7"});
    if (!result) {
        GTEST_SKIP() << "the build lies below a directory closed to other users";
    }
    EXPECT_EQ(result->exit_status, 7);
    EXPECT_EQ(result->standard_error, "kestimar-trap: --user 'daemon' is left alone: the trap is not root, "
                                      "and the command runs as the user running the trap\n");
}

TEST(TrapUser, OfRootsGroupIsRefusedAsRootIs)
{
    EXPECT_EQ(privileged_credentials({0, 0}), "is root");
    EXPECT_EQ(privileged_credentials({0, 1000}), "is root");
    EXPECT_EQ(privileged_credentials({1000, 0}), "has root's group (0)");
    EXPECT_EQ(privileged_credentials({65534, 65534}), std::nullopt);
}

// Sockets any user may bind cannot hold a root trap's ids back: with
// every abstract name that could stand for an id of the range bound by
// another process, the command still gets an id of its own.
TEST(TrappedCommand, GetsAnIdOfItsOwnWhateverNamesOthersBind)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "only a root trap gives its command an id of its own";
    }
    std::vector<int> bound;
    for (uid_t id = 61184; id <= 65519; ++id) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        bound.push_back(fd);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "kestimar-trap/run-uid/" + std::to_string(id);
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        // A name that another process holds already is taken all the same.
        static_cast<void>(bind(fd, reinterpret_cast<const sockaddr*>(&address), length));
    }
    const ProcessResult result = run_trap({}, {"whoami"});
    for (const int fd : bound) {
        close(fd);
    }
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const auto uid = static_cast<uid_t>(number_after(result.standard_output, "uid "));
    EXPECT_GE(uid, 61184U);
    EXPECT_LE(uid, 65519U);
}

} // namespace
} // namespace kestimar::testing
