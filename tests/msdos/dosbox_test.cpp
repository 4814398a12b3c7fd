// KESTIMAR.COM on a real DOS: DOSBox, started headless with a configuration
// and HOME of its own in a scratch directory. DOSBox has no clock card, so
// the real build must find none; the build with the simulated card linked in
// proves the interrupt 21h side against DOSBox's own DOS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dosbox_program.hpp"
#include "support/process.hpp"

namespace kestimar::testing {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path)
{
    std::ifstream file{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

// What DOSCLOCK.COM wrote: "date YYYY MM DD" and "time HH MM SS".
struct DosClock {
    std::chrono::year_month_day date;
    std::chrono::seconds time_of_day{};
};

DosClock parse_clock(const std::string& text)
{
    std::istringstream lines{text};
    std::string date_label;
    std::string time_label;
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    lines >> date_label >> year >> month >> day >> time_label >> hours >> minutes >> seconds;
    EXPECT_EQ(date_label, "date") << text;
    EXPECT_EQ(time_label, "time") << text;
    return {std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day},
            std::chrono::hours{hours} + std::chrono::minutes{minutes} + std::chrono::seconds{seconds}};
}

struct DosRun {
    std::string report;     // the program's standard output
    std::string error;      // its standard error
    std::string errorlevel; // "0", "1" or "2 or more"
    DosClock clock_before;  // DOS's clock just before the program ran
    DosClock clock_after;   // and just after
};

class InDosBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "/kestimar-dosbox-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
        fs::create_directories(scratch_ / "home");
        fs::create_directories(scratch_ / "c");
        for (const char* tool : {"DOSCLOCK.COM", "ERR2FILE.COM"}) {
            fs::copy_file(built_program(tool), scratch_ / "c" / tool);
        }
    }
    void TearDown() override { fs::remove_all(scratch_); }

    // Runs the program once under DOSBox, its standard output and error
    // each to a file, DOS's clock written before and after.
    DosRun run_in_dosbox(const std::string& program)
    {
        fs::copy_file(built_program(program), scratch_ / "c" / "PROGRAM.COM");
        const fs::path config = scratch_ / "dosbox.conf";
        std::ofstream{config} << "[sdl]\noutput=surface\n"
                                 "[dosbox]\nmemsize=4\n"
                                 "[cpu]\ncycles=max\n"
                                 "[mixer]\nnosound=true\n"
                                 "[speaker]\npcspeaker=false\n"
                                 "[autoexec]\n"
                                 "mount c "
                              << (scratch_ / "c").string()
                              << "\nc:\n"
                                 "DOSCLOCK.COM > BEFORE.TXT\n"
                                 "ERR2FILE.COM ERR.TXT PROGRAM.COM > OUT.TXT\n"
                                 "if errorlevel 2 goto more\n"
                                 "if errorlevel 1 goto one\n"
                                 "echo errorlevel 0> LEVEL.TXT\n"
                                 "goto clock\n"
                                 ":one\n"
                                 "echo errorlevel 1> LEVEL.TXT\n"
                                 "goto clock\n"
                                 ":more\n"
                                 "echo errorlevel 2 or more> LEVEL.TXT\n"
                                 ":clock\n"
                                 "DOSCLOCK.COM > AFTER.TXT\n"
                                 "exit\n";
        ProcessRun run;
        run.argv = {std::string{dosbox_program}, "-conf", config.string(), "-noconsole"};
        run.environment = {{"SDL_VIDEODRIVER", "dummy"},
                           {"SDL_AUDIODRIVER", "dummy"},
                           {"HOME", (scratch_ / "home").string()}};
        const ProcessResult dosbox = run_process(run);
        EXPECT_FALSE(dosbox.hung);
        EXPECT_EQ(dosbox.exit_status, 0) << dosbox.standard_error;

        const fs::path c = scratch_ / "c";
        std::string level = contents(c / "LEVEL.TXT");
        EXPECT_THAT(level, ::testing::StartsWith("errorlevel ")) << "the autoexec did not get that far";
        level = level.substr(std::min(level.size(), std::string{"errorlevel "}.size()));
        while (!level.empty() && (level.back() == '\r' || level.back() == '\n' || level.back() == ' ')) {
            level.pop_back();
        }
        return {contents(c / "OUT.TXT"), contents(c / "ERR.TXT"), level,
                parse_clock(contents(c / "BEFORE.TXT")), parse_clock(contents(c / "AFTER.TXT"))};
    }

private:
    fs::path scratch_;
};

// kestimar-sim's complaint for a card that does not answer, as KESTIMAR.COM writes it under DOS.
std::string dos_complaint_for_no_card()
{
    const ProcessResult simulated = run_process({built_program("kestimar-sim"), "--card-at", "none"});
    std::string line = simulated.standard_error;
    const auto separator = line.find(": ");
    EXPECT_NE(separator, std::string::npos) << line;
    line = line.substr(separator + 2);
    if (line.ends_with('\n')) {
        line.pop_back();
    }
    return "kestimar: " + line + "\r\n";
}

// DOS's date as it was: the same day, the time of day gone on from where it
// was, unless midnight came in between.
void expect_date_unchanged(const DosRun& run)
{
    const bool past_midnight = run.clock_after.time_of_day < run.clock_before.time_of_day;
    const std::chrono::sys_days day_before{run.clock_before.date};
    EXPECT_EQ(std::chrono::sys_days{run.clock_after.date},
              past_midnight ? day_before + std::chrono::days{1} : day_before);
}

TEST_F(InDosBox, TheRealBuildFindsNoCardAndLeavesTheClockAlone)
{
    const DosRun run = run_in_dosbox("KESTIMAR.COM");
    EXPECT_EQ(run.report, "");
    EXPECT_EQ(run.error, dos_complaint_for_no_card());
    EXPECT_EQ(run.errorlevel, "1");
    expect_date_unchanged(run);
}

TEST_F(InDosBox, TheSimulatedCardBuildPrintsTheSimulatorsReportAndSetsTheDate)
{
    const DosRun run = run_in_dosbox("KESTSIM.COM");
    const ProcessResult simulated =
        run_process({built_program("kestimar-sim"), "--date", "07-04-87", "--time", "09:05:03"});
    ASSERT_EQ(simulated.exit_status, 0);
    EXPECT_EQ(run.report, simulated.standard_output);
    EXPECT_EQ(run.report.size(), 78U);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.errorlevel, "0");
    EXPECT_NE(run.clock_before.date, std::chrono::year{1987} / 7 / 4);
    EXPECT_EQ(run.clock_after.date, std::chrono::year{1987} / 7 / 4);
    // DOSBox answers function 2Dh and keeps its time of day: nothing to check there.
}

} // namespace
} // namespace kestimar::testing

namespace kestimar::testing {
namespace {

// A faulty card: the report, then one line for what DOS refused, and
// errorlevel 1; DOS's date stays as it was.
TEST_F(InDosBox, AFaultyCardPrintsTheReportThenWhatDosRefusedWithErrorlevel1)
{
    const DosRun run = run_in_dosbox("KESTBAD.COM");
    EXPECT_EQ(run.report,
              "\r\nKESTIMAR     VER. 2.0\r\n\r\nCurrent date is 0-45-1987\r\nCurrent time is 25:61:61\r\n");
    EXPECT_EQ(run.error, "kestimar: DOS refused the date and time\r\n");
    EXPECT_EQ(run.errorlevel, "1");
    expect_date_unchanged(run);
}

// The year rule: DOS refuses 1927, the run is silent and ends with errorlevel 0.
TEST_F(InDosBox, TheYearRuleIsSilentWithErrorlevel0)
{
    const DosRun run = run_in_dosbox("KESTYEAR.COM");
    EXPECT_EQ(run.report,
              "\r\nKESTIMAR     VER. 2.0\r\n\r\nCurrent date is 10-2-1927\r\nCurrent time is 12:34:56\r\n");
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.errorlevel, "0");
    EXPECT_NE(run.clock_after.date.year(), std::chrono::year{1927});
}

} // namespace
} // namespace kestimar::testing
