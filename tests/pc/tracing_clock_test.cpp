// kestimar --trace's lines for the settings of the clock, with the clock
// replaced: the line says what the kernel answered, and the answer passes
// through unchanged.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "pc/tracing_clock.hpp"

namespace kestimar {
namespace {

// Answers each setting in turn from a list, keeping what it was asked.
class ScriptedClock final : public ClockSetter {
public:
    explicit ScriptedClock(std::vector<int> answers) : answers_(std::move(answers)) {}
    int set(const timespec& instant) override
    {
        asked.push_back(instant);
        return answers_.at(asked.size() - 1);
    }
    std::vector<timespec> asked;

private:
    std::vector<int> answers_;
};

// A file of the test's own, unlinked at once, that the trace goes into.
class TraceFile {
public:
    TraceFile() : fd_(::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)) {}
    ~TraceFile() { ::close(fd_); }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] std::string content() const
    {
        std::array<char, 4096> buffer{};
        const ssize_t length = ::pread(fd_, buffer.data(), buffer.size(), 0);
        return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string{};
    }

private:
    int fd_;
};

TEST(TracingClock, SaysEachSettingAsTheKernelAnsweredIt)
{
    TraceFile trace;
    ASSERT_GE(trace.fd(), 0);
    ScriptedClock inner{{0, EPERM, EINVAL, 0}};
    TracingClock clock{inner, TraceSink{trace.fd()}};
    EXPECT_EQ(clock.set({552384303, 250'000'000}), 0);
    EXPECT_EQ(clock.set({552384304, 0}), EPERM);
    EXPECT_EQ(clock.set({1, 7}), EINVAL);
    EXPECT_EQ(clock.set({4'102'444'799, 999'999'999}), 0); // the last second of 2099
    ASSERT_EQ(inner.asked.size(), 4U);
    EXPECT_EQ(inner.asked[1].tv_sec, 552384304);
    EXPECT_EQ(trace.content(), "clock-set 552384303.250000000\n"
                               "refused clock_settime EPERM\n"
                               "refused clock_settime EINVAL\n"
                               "clock-set 4102444799.999999999\n");
}

TEST(TracingClock, WithTheTraceOffPassesEverySettingThroughAndWritesNothing)
{
    ScriptedClock inner{{EPERM, 0}};
    TracingClock clock{inner, TraceSink{}};
    EXPECT_EQ(clock.set({10, 0}), EPERM);
    EXPECT_EQ(clock.set({11, 0}), 0);
    ASSERT_EQ(inner.asked.size(), 2U);
    EXPECT_EQ(inner.asked[0].tv_sec, 10);
    EXPECT_EQ(inner.asked[1].tv_sec, 11);
}

} // namespace
} // namespace kestimar
