// RealtimeClock against the real kernel. It is only ever called in a child
// that has dropped to an unprivileged user with no capability, and checked
// that it did: without CAP_SYS_TIME the kernel refuses, and this machine's
// clock stays as it is. When the drop fails, nothing is called at all.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>

#include "pc/clock_setter.hpp"
#include "support/process.hpp"
#include "support/unprivileged.hpp"

namespace kestimar {
namespace {

// What RealtimeClock::set answered in an unprivileged child, or not_started.
int set_in_unprivileged_child(const timespec& instant)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (!testing::drop_privileges()) {
            ::_exit(testing::not_started);
        }
        RealtimeClock clock;
        ::_exit(clock.set(instant));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(RealtimeClock, AnswersWithTheKernelsErrno)
{
    // Now, so that not even a kernel that failed to refuse would move the clock far.
    timespec now{};
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    const int without_permission = set_in_unprivileged_child(now);
    ASSERT_NE(without_permission, testing::not_started) << "could not drop privileges, so nothing was called";
    EXPECT_EQ(without_permission, EPERM);
    // A nanosecond count out of range is refused before the permission is looked at.
    EXPECT_EQ(set_in_unprivileged_child(timespec{now.tv_sec, -1}), EINVAL);
}

} // namespace
} // namespace kestimar
