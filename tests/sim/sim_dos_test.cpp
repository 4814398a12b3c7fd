// The simulated DOS: its clock takes and refuses what MS-DOS does, and the
// report reaches the output byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>

#include "run/exit_status.hpp"
#include "sim/sim_dos.hpp"

namespace kestimar {
namespace {

// Each call changes its own half of the clock. The time is set first, so the date call has
// something to preserve, and the second time call then checks the reverse. Nothing is written, so
// -1 serves as the output.
TEST(SimDos, SetDateKeepsTheTimeAndSetTimeKeepsTheDate)
{
    SimDos dos{TraceSink{}, -1};
    EXPECT_EQ(dos.set_time(9, 5, 3, 42), dos_accepted);
    EXPECT_EQ(dos.set_date(1987, 7, 4), dos_accepted);
    EXPECT_EQ(dos.clock(), (DosDateTime{1987, 7, 4, 9, 5, 3, 42}));
    EXPECT_EQ(dos.set_time(23, 59, 59, 99), dos_accepted);
    EXPECT_EQ(dos.clock(), (DosDateTime{1987, 7, 4, 23, 59, 59, 99}));
}

// 2000 has a February 29 and 2001 does not; 1979 is the year before the DOS calendar begins, and
// hour 24 is the first one out of range.
TEST(SimDos, LeavesItsClockAsItWasOnARefusal)
{
    SimDos dos{TraceSink{}, -1};
    ASSERT_EQ(dos.set_date(2000, 2, 29), dos_accepted);
    ASSERT_EQ(dos.set_time(12, 0, 0, 0), dos_accepted);
    const DosDateTime before = dos.clock();
    EXPECT_EQ(dos.set_date(1979, 12, 31), dos_refused);
    EXPECT_EQ(dos.set_date(2001, 2, 29), dos_refused);
    EXPECT_EQ(dos.set_time(24, 0, 0, 0), dos_refused);
    EXPECT_EQ(dos.set_time(25, 60, 130, 0), dos_refused);
    EXPECT_EQ(dos.clock(), before);
}

TEST(SimDos, WritesTheTextUpToTheDollarUntranslated)
{
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe(ends.data()), 0);
    SimDos dos{TraceSink{}, ends[1]};
    // The dollar ends the text and is not written, so B is lost and the lone "$" below adds
    // nothing.
    dos.write_string("\r\nA$B");
    dos.write_character('\n');
    dos.write_string("$");
    EXPECT_EQ(dos.terminate(exit_completed, {}), exit_completed);
    ::close(ends[1]);
    // Larger than the four bytes expected, so extra output such as an added carriage return would
    // show.
    std::array<char, 16> got{};
    const ssize_t size = ::read(ends[0], got.data(), got.size());
    ::close(ends[0]);
    EXPECT_EQ(std::string(got.data(), static_cast<std::size_t>(size)), "\r\nA\n");
}

TEST(SimDos, ReportsAnOutputThatCannotBeWritten)
{
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe(ends.data()), 0);
    ::close(ends[0]); // no reader: the write fails with EPIPE
    SimDos dos{TraceSink{}, ends[1]};
    dos.write_string("report$");
    // The failed write replaces the status passed in: success is asked for and exit_failed comes
    // back.
    EXPECT_EQ(dos.terminate(exit_completed, {}), exit_failed);
    ::close(ends[1]);
}

} // namespace
} // namespace kestimar
