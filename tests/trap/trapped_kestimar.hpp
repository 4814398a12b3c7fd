#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.hpp"

// What the tests of the real kestimar under the trap share: the programs
// they run, and the check each makes before it starts kestimar from a root
// shell.
namespace kestimar::testing {

inline const std::string trap = built_program("kestimar-trap");
// The x86-64 programs, or the 32-bit x86 ones (the tests named i386.*).
inline const std::string kestimar = program_under_test("kestimar");
inline const std::string simulator = program_under_test("kestimar-sim");
inline const std::string fixture = built_program("trap_fixture");

// Generous: a card that stays busy costs kestimar 30,000 trapped accesses.
inline const std::string timeout = "60";

inline std::vector<std::string> joined(std::vector<std::string> front, const std::vector<std::string>& back)
{
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

// Fails the test unless the trap's command holds no root and no capability,
// so that kestimar, which would otherwise reach the ports and the clock, is
// safe to start under it. Call it with ASSERT_NO_FATAL_FAILURE.
inline void check_trap_drops_root()
{
    ProcessRun run;
    run.argv = {trap, "--", fixture, "whoami"};
    const ProcessResult identity = run_process(run);
    ASSERT_EQ(identity.exit_status, 0) << identity.standard_error;
    ASSERT_THAT(identity.standard_output, ::testing::StartsWith("uid "));
    ASSERT_THAT(identity.standard_output, ::testing::Not(::testing::HasSubstr("uid 0 ")));
    ASSERT_THAT(identity.standard_output, ::testing::HasSubstr("CapEff 0000000000000000\n"));
}

} // namespace kestimar::testing
