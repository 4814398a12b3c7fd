#pragma once

#include <ostream>
#include <string>

namespace kestimar::testing {

// Names each case of a parameterised test after its `name` member.
struct CaseName {
    template <typename ParamInfo> std::string operator()(const ParamInfo& test_info) const
    {
        return test_info.param.name;
    }
};

// Prints a named case by its name when a test fails, not as raw bytes.
// Bring it into the test's namespace with `using testing::PrintTo;`.
template <typename Case>
requires requires(const Case& test_case)
{
    std::string{test_case.name};
}
void PrintTo(const Case& test_case, std::ostream* stream)
{
    *stream << test_case.name;
}

} // namespace kestimar::testing
