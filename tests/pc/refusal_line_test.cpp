// The line kestimar writes when the kernel refuses the ports or the clock,
// and how it tells what the process lacked.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "pc/refusal_line.hpp"
#include "support/case_name.hpp"
#include "support/unprivileged.hpp"

namespace kestimar {
namespace {

using testing::CaseName;
using testing::PrintTo;

struct RefusalCase {
    const char* name;
    int errno_value;
    Capability capability;
    Standing standing;
    const char* advice;
};

class RefusalLine : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalLine, NamesWhyAndWhatWasLacking)
{
    const RefusalCase& test_case = GetParam();
    ::testing::internal::CaptureStderr();
    write_refusal_line("kestimar", "cannot set the system clock", test_case.errno_value, test_case.capability,
                       test_case.standing);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kestimar: cannot set the system clock: " + std::string{std::strerror(test_case.errno_value)} +
                  test_case.advice + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Refusal, RefusalLine,
    ::testing::Values(
        RefusalCase{"UserWithoutPrivilege", EPERM, port_capability, Standing::unprivileged, " (run as root)"},
        // Already root: "run as root" would be no help; say what it lacks.
        RefusalCase{"RootWithoutRawIo", EPERM, port_capability, Standing::root_without_capability,
                    " (running as root, but without CAP_SYS_RAWIO)"},
        RefusalCase{"RootWithoutSysTime", EPERM, clock_capability, Standing::root_without_capability,
                    " (running as root, but without CAP_SYS_TIME)"},
        // It held the capability, so something else refused (a kernel locked down).
        RefusalCase{"HeldTheCapability", EPERM, port_capability, Standing::privileged, ""},
        // A kernel without ioperm: root would not help.
        RefusalCase{"NotImplemented", ENOSYS, port_capability, Standing::unprivileged, ""},
        RefusalCase{"Invalid", EINVAL, clock_capability, Standing::root_without_capability, ""}),
    CaseName{});

bool drop_from_effective_set(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> sets{};
    if (::syscall(SYS_capget, &header, sets.data()) != 0) {
        return false;
    }
    constexpr int bits_per_word = 32;
    sets[capability / bits_per_word].effective &= ~(1U << (capability % bits_per_word));
    return ::syscall(SYS_capset, &header, sets.data()) == 0 && !testing::shown_as_effective(capability);
}

Standing expected_for_root(int capability)
{
    return testing::shown_as_effective(capability) ? Standing::privileged : Standing::root_without_capability;
}

// In a child, so that the test's own privileges stay: root as it is, root
// with CAP_SYS_RAWIO taken from its effective set, then nobody. Each wrong
// standing sets a bit of the exit status.
int standings_as_they_change()
{
    int wrong = 0;
    const auto expect = [&wrong](int bit, const Capability& capability, Standing expected) {
        if (standing_for(capability) != expected) {
            wrong |= bit;
        }
    };
    expect(1, port_capability, expected_for_root(CAP_SYS_RAWIO));
    expect(2, clock_capability, expected_for_root(CAP_SYS_TIME));
    if (!drop_from_effective_set(CAP_SYS_RAWIO)) {
        return 64;
    }
    expect(4, port_capability, Standing::root_without_capability);
    expect(8, clock_capability, expected_for_root(CAP_SYS_TIME));
    if (!testing::drop_privileges()) {
        return 65;
    }
    expect(16, port_capability, Standing::unprivileged);
    expect(32, clock_capability, Standing::unprivileged);
    return wrong;
}

TEST(Standing, FollowsTheEffectiveSetAndTheUser)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can be root without a capability";
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(standings_as_they_change());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "64: CAP_SYS_RAWIO could not be dropped, 65: root could not be left, "
           "else a bit for each wrong standing";
}

} // namespace
} // namespace kestimar
