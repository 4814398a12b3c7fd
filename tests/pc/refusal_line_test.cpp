#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pc/refusal_line.hpp"
#include "support/case_name.hpp"

namespace kestimar {
namespace {

using testing::CaseName;
using testing::PrintTo;

struct RefusalCase {
    const char* name;
    int errno_value;
    const char* advice;
};

class RefusalLine : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalLine, NamesWhyAndAdvisesRootOnlyForPrivilege)
{
    const RefusalCase& test_case = GetParam();
    ::testing::internal::CaptureStderr();
    write_refusal_line("kestimar", "cannot set the system clock", test_case.errno_value);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kestimar: cannot set the system clock: " + std::string{std::strerror(test_case.errno_value)} +
                  test_case.advice + "\n");
}

INSTANTIATE_TEST_SUITE_P(Refusal, RefusalLine,
                         ::testing::Values(RefusalCase{"NotPermitted", EPERM, " (run as root)"},
                                           // A kernel without ioperm: root would not help.
                                           RefusalCase{"NotImplemented", ENOSYS, ""},
                                           RefusalCase{"Invalid", EINVAL, ""}),
                         CaseName{});

} // namespace
} // namespace kestimar
