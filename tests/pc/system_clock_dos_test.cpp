// The system clock as the DOS clock, with only the final clock_settime
// replaced: whole runs against the simulated card, what reaches the clock,
// what is said at the end, and a report that cannot be written.
#include <fcntl.h>
#include <linux/capability.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "pc/clock_setter.hpp"
#include "pc/local_instant.hpp"
#include "pc/system_clock_dos.hpp"
#include "pc/time_zone.hpp"
#include "run/exit_status.hpp"
#include "run/run_sequence.hpp"
#include "sim/sim_card.hpp"
#include "sim/sim_dos.hpp"
#include "support/case_name.hpp"
#include "support/unprivileged.hpp"

namespace kestimar {
namespace {

using testing::berlin_zone;
using testing::CaseName;
using testing::PrintTo;
using testing::TimeZoneScope;

// Stands in for clock_settime: keeps every instant and answers as told, the
// last answer again once the others are used up.
class RecordingClock final : public ClockSetter {
public:
    explicit RecordingClock(int answer) : answers_{answer} {}
    RecordingClock(std::initializer_list<int> answers) : answers_(answers) {}
    int set(const timespec& instant) override
    {
        instants.push_back(instant);
        return answers_[std::min(instants.size(), answers_.size()) - 1];
    }
    std::vector<timespec> instants;

private:
    std::vector<int> answers_;
};

// A pipe whose read end the test drains after the run.
class Pipe {
public:
    Pipe()
    {
        if (::pipe2(ends_.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
    }
    ~Pipe()
    {
        for (const int end : ends_) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    [[nodiscard]] int write_end() const { return ends_[1]; }
    void close_read_end()
    {
        ::close(ends_[0]);
        ends_[0] = -1;
    }
    // Everything written so far; the run is over by then, so nothing more comes.
    std::string drain()
    {
        ::close(ends_[1]);
        ends_[1] = -1;
        std::string text;
        std::array<char, 4096> chunk{};
        for (ssize_t got = 0; (got = ::read(ends_[0], chunk.data(), chunk.size())) > 0;) {
            text.append(chunk.data(), static_cast<std::size_t>(got));
        }
        return text;
    }

private:
    std::array<int, 2> ends_{-1, -1};
};

CardSettings card_holding(std::array<std::array<std::uint8_t, 2>, field_count> digits)
{
    CardSettings settings;
    settings.digits = digits;
    return settings;
}

struct RunResult {
    int exit_status;
    std::string report;
    std::string complaints;
};

RunResult run_on_system_clock(const CardSettings& card_settings, ClockSetter& clock)
{
    SimCard card{card_settings};
    Pipe output;
    SystemClockDos dos{clock, output.write_end()};
    ::testing::internal::CaptureStderr();
    // As kestimar runs it: the DOS is the observer too, which notes the year rule.
    const int exit_status = run_sequence(card, dos, &dos);
    return {exit_status, output.drain(), ::testing::internal::GetCapturedStderr()};
}

// What the simulated DOS prints for the same card: the report does not depend on the clock behind it.
std::string report_on_simulated_dos(const CardSettings& card_settings)
{
    SimCard card{card_settings};
    Pipe output;
    SimDos dos{TraceSink{}, output.write_end()};
    [[maybe_unused]] const int exit_status = run_sequence(card, dos);
    return output.drain();
}

// What a refusal for want of privilege adds for this test process, as /proc shows it.
std::string clock_privilege_advice()
{
    if (testing::shown_as_effective(CAP_SYS_TIME)) {
        return ""; // then something other than privilege refused
    }
    return ::geteuid() == 0 ? " (running as root, but without CAP_SYS_TIME)" : " (run as root)";
}

const std::string year_26_note =
    "kestimar: the date was left as it was: the card's year reads as 1926, and DOS "
    "takes no year before 1980\n";

const std::string clock_refused_line =
    "kestimar: cannot set the system clock: " + std::string{std::strerror(EPERM)} + clock_privilege_advice() +
    "\n";

// Digits in card order: month, day, year, seconds, minutes, hours; each {tens, units}.
using CardDigits = std::array<std::array<std::uint8_t, 2>, field_count>;
constexpr CardDigits independence_day{{{0, 7}, {0, 4}, {8, 7}, {0, 3}, {0, 5}, {0, 9}}}; // 07-04-87 09:05:03
constexpr CardDigits year_26{{{0, 3}, {0, 1}, {2, 6}, {5, 6}, {3, 4}, {1, 2}}};          // 03-01-26 12:34:56
constexpr CardDigits hour_25{{{1, 2}, {2, 5}, {9, 9}, {5, 8}, {5, 9}, {2, 5}}};          // 12-25-99 25:59:58
constexpr CardDigits nothing_valid{{{1, 3}, {0, 1}, {0, 5}, {0, 0}, {6, 0}, {0, 9}}};    // 13-01-05 09:60:00

struct RunCase {
    const char* name;
    CardDigits digits;
    int clock_answer;
    bool date_reaches_clock;
    bool time_reaches_clock;
    int exit_status;
    std::string complaints;
};

class WholeRun : public ::testing::TestWithParam<RunCase> {
protected:
    const TimeZoneScope zone{berlin_zone};
};

TEST_P(WholeRun, SetsAndReports)
{
    const RunCase& test_case = GetParam();
    const CardSettings settings = card_holding(test_case.digits);
    RecordingClock clock{test_case.clock_answer};
    const RunResult run = run_on_system_clock(settings, clock);

    EXPECT_EQ(run.exit_status, test_case.exit_status);
    EXPECT_EQ(run.complaints, test_case.complaints);
    EXPECT_EQ(run.report, report_on_simulated_dos(settings));

    ASSERT_EQ(clock.instants.size(),
              std::size_t{test_case.date_reaches_clock} + std::size_t{test_case.time_reaches_clock});
    const auto number = [&](Field field) {
        const auto& digits = test_case.digits[static_cast<std::size_t>(field)];
        return digits[0] * 10 + digits[1];
    };
    if (test_case.date_reaches_clock) {
        const LocalDateTime date_set = local_date_time_at(clock.instants.front().tv_sec);
        EXPECT_EQ(date_set.year, 1900 + number(Field::year));
        EXPECT_EQ(date_set.month, number(Field::month));
        EXPECT_EQ(date_set.day, number(Field::day));
    }
    if (test_case.time_reaches_clock) {
        // The clock behind the fake never moved, so the date is today's: only the time is the card's.
        const timespec& time_instant = clock.instants.back();
        const LocalDateTime time_set = local_date_time_at(time_instant.tv_sec);
        EXPECT_EQ(time_set.hours, number(Field::hours));
        EXPECT_EQ(time_set.minutes, number(Field::minutes));
        EXPECT_EQ(time_set.seconds, number(Field::seconds));
        EXPECT_EQ(time_instant.tv_nsec, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SystemClockDos, WholeRun,
    ::testing::Values(
        RunCase{"DateThenTime", independence_day, 0, true, true, exit_completed, ""},
        // 1926 is before DOS's first year: the date is left alone, the time still set.
        // The year rule: one line says so, and the run went through.
        RunCase{"CardYear26SetsOnlyTheTime", year_26, 0, false, true, exit_completed, year_26_note},
        // A faulty card: the date is set, and the refused time fails the run.
        RunCase{"Hour25SetsOnlyTheDate", hour_25, 0, true, false, exit_failed,
                "kestimar: DOS refused the time\n"},
        // What DOS refuses leaves the kernel nothing to refuse.
        RunCase{"NothingDosTakesNothingForTheKernel", nothing_valid, EPERM, false, false, exit_failed,
                "kestimar: the date was left as it was: the card's year reads as 1905, and DOS "
                "takes no year before 1980\nkestimar: DOS refused the time\n"},
        RunCase{"KernelRefusesBothOneLineAtTheEnd", independence_day, EPERM, true, true, exit_failed,
                clock_refused_line},
        RunCase{"KernelRefusesTimeDosRefusedDate", year_26, EPERM, false, true, exit_failed,
                year_26_note + clock_refused_line}),
    CaseName{});

TEST(SystemClockDosAnswers, DosAnswersFollowWhatTheClockDid)
{
    const TimeZoneScope zone{berlin_zone};
    RecordingClock taking{0};
    RecordingClock refusing{EPERM};
    SystemClockDos takes{taking, -1};
    SystemClockDos refuses{refusing, -1};
    EXPECT_EQ(takes.set_date(1987, 7, 4), dos_accepted);
    EXPECT_EQ(takes.set_time(9, 5, 3, 0), dos_accepted);
    EXPECT_EQ(takes.set_date(1979, 7, 4), dos_refused);
    EXPECT_EQ(takes.set_time(24, 0, 0, 0), dos_refused);
    // DOS took the values, though the kernel kept the clock as it was: that
    // is told at the end, in the kernel's words, and is no DOS refusal.
    EXPECT_EQ(refuses.set_date(1987, 7, 4), dos_accepted);
    EXPECT_EQ(refuses.set_time(9, 5, 3, 0), dos_accepted);
    EXPECT_EQ(taking.instants.size(), 2U);
    EXPECT_EQ(refusing.instants.size(), 2U);
}

TEST(SystemClockDosEnd, TwoRefusalsWithDifferentErrorsReportTheFirst)
{
    const TimeZoneScope zone{berlin_zone};
    for (const auto& [first, second] : {std::pair{EINVAL, EPERM}, std::pair{EPERM, EINVAL}}) {
        RecordingClock clock{first, second};
        SystemClockDos dos{clock, -1};
        EXPECT_EQ(dos.set_date(1987, 7, 4), dos_accepted);
        EXPECT_EQ(dos.set_time(9, 5, 3, 0), dos_accepted);
        ASSERT_EQ(clock.instants.size(), 2U);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(dos.terminate(exit_completed, {}), exit_failed);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "kestimar: cannot set the system clock: " + std::string{std::strerror(first)} +
                      (first == EPERM ? clock_privilege_advice() : "") + "\n");
    }
}

// Standard output that will not take the report: where it goes and why not.
struct OutputCase {
    const char* name;
    int (*open_output)(Pipe& pipe);
    int expected_errno;
};

constexpr int not_open_fd = 997;

class UnwritableReport : public ::testing::TestWithParam<OutputCase> {
protected:
    void SetUp() override { old_sigpipe_ = std::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override { EXPECT_NE(std::signal(SIGPIPE, old_sigpipe_), SIG_ERR); }

private:
    void (*old_sigpipe_)(int) = nullptr;
};

TEST_P(UnwritableReport, IsOneLineAndExitStatus1)
{
    const OutputCase& test_case = GetParam();
    Pipe pipe;
    const int output_fd = test_case.open_output(pipe);
    RecordingClock clock{0};
    {
        SystemClockDos dos{clock, output_fd};
        dos.write_string("\r\nKESTIMAR     VER. 2.0\r\n$");
        dos.write_character('7');
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(dos.terminate(exit_completed, {}), exit_failed);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kestimar: cannot write the report to standard output: " +
                  std::string{std::strerror(test_case.expected_errno)} + "\n");
    if (output_fd != pipe.write_end() && output_fd != not_open_fd) {
        ::close(output_fd);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SystemClockDos, UnwritableReport,
    ::testing::Values(
        OutputCase{"FullDisk", [](Pipe&) { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, ENOSPC},
        OutputCase{"ReaderGone",
                   [](Pipe& pipe) {
                       pipe.close_read_end();
                       return pipe.write_end();
                   },
                   EPIPE},
        OutputCase{"NotOpen", [](Pipe&) { return ::fcntl(not_open_fd, F_GETFD) == -1 ? not_open_fd : -1; },
                   EBADF}),
    CaseName{});

TEST(SystemClockDosEnd, UnwritableReportAndRefusedClockAreTwoLinesInOrder)
{
    const TimeZoneScope zone{berlin_zone};
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    RecordingClock clock{EPERM};
    SystemClockDos dos{clock, full};
    dos.set_time(9, 5, 3, 0);
    dos.write_character('x');
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(dos.terminate(exit_completed, {}), exit_failed);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kestimar: cannot write the report to standard output: " + std::string{std::strerror(ENOSPC)} +
                  "\n" + clock_refused_line);
    ::close(full);
}

} // namespace
} // namespace kestimar
