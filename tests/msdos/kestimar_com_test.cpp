// KESTIMAR.COM under kestimar-com, beside kestimar-sim with the same card:
// the same standard output, trace and exit status; the DOS calls it makes,
// the memory it needs, and the processor check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/process.hpp"
#include "support/trace_lines.hpp"

namespace kestimar::testing {
namespace {

using kestimar::testing::PrintTo;

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string runner = built_program("kestimar-com");
const std::string simulator = built_program("kestimar-sim");
const std::string program = built_program("KESTIMAR.COM");

std::vector<std::string> joined(std::vector<std::string> front, const std::vector<std::string>& back)
{
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

std::vector<std::string> trace_lines(const std::string& err)
{
    return lines_where(err, is_trace_line);
}

// kestimar-com's own lines for the DOS calls (--trace-dos).
bool is_dos_call_line(std::string_view line)
{
    return line.starts_with("int21 ") || line == "int20";
}

// A run of kestimar-com with its trace in a file of a folder of the test's
// own, so that standard error holds only what the program and the runner
// wrote there.
struct TracedRun {
    ProcessResult process;
    std::vector<std::string> trace; // the port and DOS clock lines
    std::vector<std::string> dos_calls;
};

TracedRun run_traced(const std::vector<std::string>& options, const std::string& file = program)
{
    const TemporaryDirectory directory;
    const std::string trace_file = directory.path() + "/trace";
    TracedRun run;
    run.process = run_process(joined(joined({runner, "--trace-file", trace_file}, options), {file}));
    const std::string trace = file_content(trace_file);
    run.trace = trace_lines(trace);
    run.dos_calls = lines_where(trace, is_dos_call_line);
    return run;
}

struct CardRow {
    std::string name;
    std::vector<std::string> card;
};

const std::vector<std::string> july_1987{"--date", "07-04-87", "--time", "09:05:03"};

const std::vector<CardRow> cards{
    CardRow{"base1_layout1", july_1987},
    CardRow{"base1_layout0", joined({"--layout", "0"}, july_1987)},
    CardRow{"base2_layout1", joined({"--card-at", "0x340"}, july_1987)},
    CardRow{"base2_layout0", joined({"--card-at", "0x340", "--layout", "0"}, july_1987)},
    CardRow{"busy_3_reads", joined({"--busy", "3"}, july_1987)},
    CardRow{"busy_forever", joined({"--busy", "forever"}, july_1987)},
    CardRow{"no_card", joined({"--card-at", "none"}, july_1987)},
    CardRow{"upper_f", joined({"--upper", "F"}, july_1987)},
    CardRow{"upper_a_base2_layout0",
            joined({"--upper", "A", "--card-at", "0x340", "--layout", "0"}, july_1987)},
    CardRow{"year_05", {"--date", "07-04-05", "--time", "09:05:03"}},
    CardRow{"year_80", {"--date", "01-01-80", "--time", "00:00:00"}},
    CardRow{"digits_10_15", {"--date", "AB-CD-EF", "--time", "FE:DC:BA"}},
    CardRow{"digits_10_15_layout0", {"--layout", "0", "--date", "1C-3F-A5", "--time", "2F:6A:99"}},
};

// The DOS that kestimar-com models, and what the program's rules make of a
// run under it, from kestimar-sim's run of the same card.
enum class Dos { kind, refuses_date, refuses_time, refuses_both, version_1, scrambling, junk_at_start };

struct DosRow {
    std::string name;
    Dos dos;
    std::vector<std::string> options;
};

const std::vector<DosRow> dos_models{
    DosRow{"kind", Dos::kind, {}},
    DosRow{"no_date", Dos::refuses_date, {"--refuse", "date"}},
    DosRow{"no_time", Dos::refuses_time, {"--refuse", "time"}},
    DosRow{"no_clock", Dos::refuses_both, {"--refuse", "both"}},
    DosRow{"dos1", Dos::version_1, {"--dos-version", "1"}},
    DosRow{"scrambling", Dos::scrambling, {"--scramble-registers"}},
    DosRow{"junk_start", Dos::junk_at_start, {"--junk-at-start"}},
};

// "set-date 1987 7 4 0x00" with the answer DOS gives when it refuses.
std::string refused(const std::string& line)
{
    return line.substr(0, line.rfind(' ')) + " 0xFF";
}

struct Expected {
    std::string standard_output;
    std::string standard_error;
    int exit_status;
    std::vector<std::string> trace;
};

// The year the trace's "set-date 1987 7 4 0x00" asks for.
int year_asked(const std::string& line)
{
    return std::stoi(line.substr(std::string{"set-date "}.size(), 4));
}

// The line for what DOS refused beyond the year rule: a date from 1980 on, any time.
std::string refusal_line(bool date, bool time)
{
    if (date) {
        return time ? "DOS refused the date and time" : "DOS refused the date";
    }
    return time ? "DOS refused the time" : "";
}

Expected expected_under(Dos dos, const ProcessResult& simulated)
{
    Expected expected{simulated.standard_output, "", simulated.exit_status,
                      trace_lines(simulated.standard_error)};
    // The line kestimar-sim adds when the year rule leaves the date as it
    // was: KESTIMAR.COM's report shows the year, and it says nothing more.
    std::vector<std::string> complaint = complaints(simulated.standard_error);
    std::erase_if(complaint,
                  [](const std::string& line) { return line.starts_with("the date was left as it was: "); });
    EXPECT_LE(complaint.size(), 1U);
    const bool date_refused = dos == Dos::refuses_date || dos == Dos::refuses_both;
    const bool time_refused = dos == Dos::refuses_time || dos == Dos::refuses_both;
    bool date_fault = false;
    bool time_fault = false;
    bool clock_asked = false;
    for (std::string& line : expected.trace) {
        if ((date_refused && line.starts_with("set-date ")) ||
            (time_refused && line.starts_with("set-time "))) {
            line = refused(line);
        }
        const bool refused_here = line.ends_with(" 0xFF");
        date_fault =
            date_fault || (line.starts_with("set-date ") && refused_here && year_asked(line) >= 1980);
        time_fault = time_fault || (line.starts_with("set-time ") && refused_here);
        clock_asked = clock_asked || line.starts_with("set-time ");
    }
    std::string complaint_text = complaint.empty() ? "" : complaint.front();
    if (clock_asked) {
        // The run reached its end: what DOS refused decides.
        complaint_text = refusal_line(date_fault, time_fault);
        expected.exit_status = complaint_text.empty() ? 0 : 1;
    }
    const std::string complaint_line = complaint_text.empty() ? "" : "kestimar: " + complaint_text + "\r\n";
    expected.standard_error = complaint_line;
    if (dos == Dos::version_1) {
        // No handles and no errorlevel: the complaint joins the report on
        // standard output, and every run ends with status 0.
        expected.standard_output += complaint_line;
        expected.standard_error.clear();
        expected.exit_status = 0;
    }
    return expected;
}

// A model of DOS with a card of the table, named by both.
template <typename Model> struct ModelCardRow {
    std::string name;
    Model model;
    CardRow card;
};

template <typename Model> std::vector<ModelCardRow<Model>> every_card_under(const std::vector<Model>& models)
{
    std::vector<ModelCardRow<Model>> rows;
    for (const Model& model : models) {
        for (const CardRow& card : cards) {
            rows.push_back({model.name + "_" + card.name, model, card});
        }
    }
    return rows;
}

class ComBesideSim : public ::testing::TestWithParam<ModelCardRow<DosRow>> {};

TEST_P(ComBesideSim, RunsAsTheRulesSay)
{
    const ModelCardRow<DosRow>& row = GetParam();
    const ProcessResult simulated = run_process(joined({simulator, "--trace"}, row.card.card));
    const Expected expected = expected_under(row.model.dos, simulated);
    const TracedRun emulated = run_traced(joined(row.model.options, row.card.card));
    ASSERT_FALSE(emulated.process.hung);

    EXPECT_EQ(emulated.process.standard_output, expected.standard_output);
    EXPECT_EQ(emulated.process.standard_error, expected.standard_error);
    EXPECT_EQ(emulated.process.exit_status, expected.exit_status);
    EXPECT_EQ(emulated.trace, expected.trace);
    EXPECT_FALSE(emulated.trace.empty());
}

INSTANTIATE_TEST_SUITE_P(Dos, ComBesideSim, ::testing::ValuesIn(every_card_under(dos_models)), CaseName{});

// The DOS calls of a run, as kestimar-com traces them, with the function
// numbers and registers that DOS defines: what a build must ask of a real DOS.
TEST(DosCalls, TheReportGoesOutThrough09hAnd02hOnly)
{
    const TracedRun run = run_traced(joined({"--trace-dos"}, july_1987));
    ASSERT_EQ(run.process.exit_status, 0) << run.process.standard_error;
    const std::vector<std::string>& calls = run.dos_calls;
    ASSERT_GE(calls.size(), 4U);
    EXPECT_THAT(calls.front(), StartsWith("int21 30 ")); // the version
    // 1987 = 07C3h in CX, month 7 in DH and day 4 in DL; then hours 9 in CH,
    // minutes 5 in CL, seconds 3 in DH and hundredths 0 in DL.
    EXPECT_EQ(calls[1], "int21 2B cx=07C3 dx=0704 -> al=00");
    EXPECT_EQ(calls[2], "int21 2D cx=0905 dx=0300 -> al=00");
    EXPECT_EQ(calls.back(), "int21 4C al=00");
    std::string written_by_02h;
    int strings = 0;
    for (std::size_t index = 3; index + 1 < calls.size(); ++index) {
        const std::string& call = calls[index];
        if (call.starts_with("int21 09 dx=")) {
            ++strings;
        } else {
            ASSERT_THAT(call, StartsWith("int21 02 dl=")) << "the report goes out through 09h and 02h only";
            written_by_02h += static_cast<char>(std::stoi(call.substr(12), nullptr, 16));
        }
    }
    EXPECT_EQ(strings, 3); // the banner and date label, the time label, the line end
    EXPECT_EQ(written_by_02h, "7-4-1987"
                              "9:05:03");
}

TEST(DosCalls, AComplaintGoesOutThrough40hOnHandle2)
{
    const TracedRun run = run_traced({"--trace-dos", "--card-at", "none"});
    EXPECT_EQ(run.process.standard_output, "");
    EXPECT_EQ(run.process.exit_status, 1);
    const std::string line = run.process.standard_error;
    ASSERT_THAT(line, StartsWith("kestimar: no clock card answered"));
    std::vector<std::string> calls = run.dos_calls;
    ASSERT_GE(calls.size(), 3U);
    EXPECT_THAT(calls.front(), StartsWith("int21 30 "));
    EXPECT_EQ(calls.back(), "int21 4C al=01");
    std::size_t bytes = 0;
    for (std::size_t index = 1; index + 1 < calls.size(); ++index) {
        ASSERT_THAT(calls[index], StartsWith("int21 40 bx=0002 cx="))
            << "complaints go to handle 2 through 40h";
        bytes += std::stoul(calls[index].substr(20, 4), nullptr, 16);
    }
    EXPECT_EQ(bytes, line.size());
}

TEST(DosCalls, OnDos1TheComplaintIsOnStandardOutputAndTheEndIsInterrupt20h)
{
    const TracedRun run = run_traced({"--trace-dos", "--dos-version", "1", "--card-at", "none"});
    EXPECT_THAT(run.process.standard_output, StartsWith("kestimar: no clock card answered"));
    EXPECT_EQ(run.process.standard_error, "");
    EXPECT_EQ(run.process.exit_status, 0);
    const std::vector<std::string>& calls = run.dos_calls;
    ASSERT_GE(calls.size(), 2U);
    EXPECT_EQ(calls.front(), "int21 30 ax=3000 bx=0000 cx=0000 dx=0000 -> al=00");
    EXPECT_EQ(calls.back(), "int20");
    for (std::size_t index = 1; index + 1 < calls.size(); ++index) {
        EXPECT_THAT(calls[index], ::testing::AnyOf(StartsWith("int21 02 "), StartsWith("int21 09 ")));
    }
}

// How DOS may start the program in a block of memory. DOS 5 puts SP 2 below
// the block's top; DOS 1 too, but has no handles and no errorlevel;
// MS-DOS 2.0 puts SP 257 below it, an odd value; and some DOS put SP at
// FFFEh whatever the block, so that only the prefix's word at offset 2 (the
// segment past the block) tells its size. In each, DOS writes over 24 bytes
// below SP at every call.
enum class StackStart { two_below_the_top, odd, at_fffe };

struct MemoryModelRow {
    std::string name;
    std::vector<std::string> dos;
    StackStart start;
    bool dos_1 = false; // a complaint on standard output, and status 0
};

const std::vector<MemoryModelRow> memory_models{
    MemoryModelRow{"dos5", {}, StackStart::two_below_the_top},
    MemoryModelRow{"dos1", {"--dos-version", "1"}, StackStart::two_below_the_top, true},
    MemoryModelRow{"dos2_odd_sp", {"--dos-version", "2"}, StackStart::odd},
    MemoryModelRow{"sp_fffe", {}, StackStart::at_fffe},
};

std::vector<std::string> in_block(const MemoryModelRow& model, std::size_t block)
{
    std::vector<std::string> options =
        joined(model.dos, {"--junk-at-start", "--memory", std::to_string(block)});
    if (model.start == StackStart::odd) {
        options = joined(options, {"--start-sp", std::to_string(block - 257)});
    } else if (model.start == StackStart::at_fffe) {
        options = joined(options, {"--start-sp", "0xFFFE"});
    }
    return options;
}

// The lowest offset DOS wrote over at any call of the run (--trace-stack).
std::size_t lowest_stack(const std::string& trace)
{
    std::size_t lowest = 0x10000;
    for (const std::string& line : lines_of(trace)) {
        if (line.starts_with("stack ")) {
            lowest = std::min<std::size_t>(lowest, std::stoul(line.substr(6), nullptr, 16));
        }
    }
    return lowest;
}

class Memory : public ::testing::TestWithParam<ModelCardRow<MemoryModelRow>> {};

// With too little memory the program says so, whole, and stops before any
// port access or clock call; with enough it runs as with all 64 KB. Between
// the two there is no third outcome, and past the least block it runs in
// it never refuses again. In that least block, the stack (the program's and
// what DOS writes below it) stays clear of the program's end by room for
// the hardware interrupts that come meanwhile.
TEST_P(Memory, TooLittleIsOneWholeLineBeforeAnyPortAndEnoughIsAWholeRun)
{
    const ModelCardRow<MemoryModelRow>& row = GetParam();
    const bool dos_1 = row.model.dos_1;
    const std::string refusal = "kestimar: not enough memory\r\n";
    const TracedRun whole = run_traced(joined(row.model.dos, row.card.card));
    // The least block DOS loads the file into: the prefix, the file and the
    // word 0 DOS puts on the stack.
    const std::size_t file_end = 0x100 + file_content(program).size();
    const std::size_t least = (file_end + 2 + 15) / 16 * 16;
    std::optional<std::size_t> least_run;
    for (std::size_t block = least; block <= 3600; block += 16) {
        const TracedRun run = run_traced(joined(in_block(row.model, block), row.card.card));
        ASSERT_FALSE(run.process.hung);
        const bool refused = (dos_1 ? run.process.standard_output : run.process.standard_error) == refusal;
        if (refused) {
            EXPECT_FALSE(least_run) << "refused in " << block << " bytes, ran in " << *least_run;
            EXPECT_EQ(run.process.standard_output + run.process.standard_error, refusal) << block << " bytes";
            EXPECT_EQ(run.process.exit_status, dos_1 ? 0 : 1) << block << " bytes";
            EXPECT_EQ(run.trace, std::vector<std::string>{}) << block << " bytes";
            continue;
        }
        least_run = least_run.value_or(block);
        EXPECT_EQ(run.process.standard_output, whole.process.standard_output) << block << " bytes";
        EXPECT_EQ(run.process.standard_error, whole.process.standard_error) << block << " bytes";
        EXPECT_EQ(run.process.exit_status, whole.process.exit_status) << block << " bytes";
        EXPECT_EQ(run.trace, whole.trace) << block << " bytes";
    }
    ASSERT_TRUE(least_run) << "3600 bytes are enough";
    EXPECT_GT(*least_run, least) << "the least block is refused";

    const TemporaryDirectory directory;
    const std::string trace_file = directory.path() + "/trace";
    const ProcessResult deepest = run_process(
        joined(joined({runner, "--trace-stack", "--trace-file", trace_file}, in_block(row.model, *least_run)),
               joined(row.card.card, {program})));
    EXPECT_EQ(deepest.exit_status, whole.process.exit_status);
    // What the BIOS and resident programs push for a hardware interrupt,
    // nested ones included.
    constexpr std::size_t interrupt_room = 256;
    EXPECT_GE(lowest_stack(file_content(trace_file)), file_end + interrupt_room)
        << "in " << *least_run << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Blocks, Memory, ::testing::ValuesIn(every_card_under(memory_models)), CaseName{});

// The processor's complaint comes out whole in the least block too, however
// much DOS and the interrupts meanwhile write below SP.
TEST(ProcessorCheck, TheComplaintIsWholeInTheLeastMemory)
{
    const std::string complaint = "kestimar: needs an 80386 or later\r\n";
    const std::size_t least = (0x100 + file_content(program).size() + 2 + 15) / 16 * 16;
    for (const MemoryModelRow& model : memory_models) {
        for (const char* stack_use : {"24", "256"}) {
            for (const char* processor : {"8086", "80286"}) {
                const TracedRun run = run_traced(
                    joined(in_block(model, least), {"--cpu", processor, "--dos-stack-use", stack_use}));
                const bool dos_1 = model.dos_1;
                EXPECT_EQ(dos_1 ? run.process.standard_output : run.process.standard_error, complaint)
                    << model.name << ", " << processor << ", DOS using " << stack_use << " bytes";
                EXPECT_EQ(run.process.standard_output + run.process.standard_error, complaint);
                EXPECT_EQ(run.process.exit_status, dos_1 ? 0 : 1);
                EXPECT_EQ(run.trace, std::vector<std::string>{});
            }
        }
    }
}

TEST(KestimarCom, ReportIsTheSame78BytesAsOnLinux)
{
    const ProcessResult run = run_process(joined(joined({runner}, july_1987), {program}));
    EXPECT_EQ(run.standard_output,
              "\r\nKESTIMAR     VER. 2.0\r\n\r\nCurrent date is 7-4-1987\r\nCurrent time is 9:05:03\r\n");
    EXPECT_EQ(run.standard_output.size(), 78U);
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(run.exit_status, 0);
}

TEST(KestimarCom, ComplainsOnHandle2AsOneDosLine)
{
    const ProcessResult run = run_process({runner, "--card-at", "none", program});
    EXPECT_EQ(run.standard_output, "");
    EXPECT_THAT(run.standard_error, StartsWith("kestimar: no clock card answered"));
    EXPECT_THAT(run.standard_error, ::testing::EndsWith("\r\n"));
    EXPECT_EQ(lines_of(run.standard_error).size(), 1U);
    EXPECT_EQ(run.exit_status, 1);
}

struct ProcessorRow {
    std::string name;
    std::string processor;
};

class ProcessorCheck : public ::testing::TestWithParam<ProcessorRow> {};

TEST_P(ProcessorCheck, RefusesBeforeAnyPortIsTouched)
{
    const TracedRun run = run_traced({"--cpu", GetParam().processor});
    EXPECT_EQ(run.process.standard_error, "kestimar: needs an 80386 or later\r\n");
    EXPECT_EQ(run.process.standard_output, "");
    EXPECT_EQ(run.process.exit_status, 1);
    EXPECT_EQ(run.trace, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EarlierProcessors, ProcessorCheck,
                         ::testing::Values(ProcessorRow{"i8086", "8086"}, ProcessorRow{"i80186", "80186"},
                                           ProcessorRow{"i80286", "80286"}),
                         CaseName{});

TEST(ProcessorCheck, PassesOnAn80386)
{
    const ProcessResult run = run_process({runner, "--cpu", "80386", "--card-at", "none", program});
    EXPECT_THAT(run.standard_error, StartsWith("kestimar: no clock card answered"));
    EXPECT_EQ(run.exit_status, 1);
}

TEST(ProcessorCheck, OnDos1AnEarlierProcessorIsToldOnStandardOutput)
{
    const TracedRun run = run_traced({"--cpu", "8086", "--dos-version", "1"});
    EXPECT_EQ(run.process.standard_output, "kestimar: needs an 80386 or later\r\n");
    EXPECT_EQ(run.process.standard_error, "");
    EXPECT_EQ(run.process.exit_status, 0);
    EXPECT_EQ(run.trace, std::vector<std::string>{});
}

} // namespace
} // namespace kestimar::testing

namespace kestimar::testing {
namespace {

// How KESTIMAR.COM ends after DOS answered 2Bh and 2Dh: the year rule
// silently, with errorlevel 0; a faulty card with the report, one line on
// handle 2 and errorlevel 1.
TEST(KestimarComEnd, TheYearRuleIsSilentAndAFaultyCardFails)
{
    const TracedRun year = run_traced({"--date", "10-02-27", "--time", "12:34:56"});
    EXPECT_EQ(year.process.standard_output,
              "\r\nKESTIMAR     VER. 2.0\r\n\r\nCurrent date is 10-2-1927\r\nCurrent time is 12:34:56\r\n");
    EXPECT_EQ(year.process.standard_error, "");
    EXPECT_EQ(year.process.exit_status, 0);

    const TracedRun faulty = run_traced({"--date", "00-45-87", "--time", "25:61:61"});
    EXPECT_EQ(faulty.process.standard_output,
              "\r\nKESTIMAR     VER. 2.0\r\n\r\nCurrent date is 0-45-1987\r\nCurrent time is 25:61:61\r\n");
    EXPECT_EQ(faulty.process.standard_error, "kestimar: DOS refused the date and time\r\n");
    EXPECT_EQ(faulty.process.exit_status, 1);

    // A DOS that refuses a date from 1980 on, whatever it is.
    const TracedRun refusing = run_traced({"--refuse", "date", "--date", "07-04-87", "--time", "09:05:03"});
    EXPECT_EQ(refusing.process.standard_error, "kestimar: DOS refused the date\r\n");
    EXPECT_EQ(refusing.process.exit_status, 1);
}

} // namespace
} // namespace kestimar::testing
