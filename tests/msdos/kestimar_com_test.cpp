// KESTIMAR.COM under kestimar-com, beside kestimar-sim with the same card:
// the same standard output, trace and exit status. Then the processor check
// and what kestimar-com refuses to run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "sim/project_version.hpp"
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

struct CardRow {
    std::string name;
    std::vector<std::string> card;
};

const std::vector<std::string> july_1987{"--date", "07-04-87", "--time", "09:05:03"};

class KestimarComBesideTheSimulator : public ::testing::TestWithParam<CardRow> {};

TEST_P(KestimarComBesideTheSimulator, GivesTheSameRun)
{
    const CardRow& row = GetParam();
    const ProcessResult simulated = run_process(joined({simulator, "--trace"}, row.card));
    const ProcessResult emulated = run_process(joined(joined({runner, "--trace"}, row.card), {program}));
    ASSERT_FALSE(emulated.hung);

    EXPECT_EQ(emulated.standard_output, simulated.standard_output);
    EXPECT_EQ(emulated.exit_status, simulated.exit_status) << emulated.standard_error;
    EXPECT_EQ(trace_lines(emulated.standard_error), trace_lines(simulated.standard_error));
    EXPECT_FALSE(trace_lines(emulated.standard_error).empty());
    EXPECT_EQ(complaints(emulated.standard_error), complaints(simulated.standard_error));
}

INSTANTIATE_TEST_SUITE_P(
    Com, KestimarComBesideTheSimulator,
    ::testing::Values(
        CardRow{"first_base_layout1", july_1987},
        CardRow{"first_base_layout0", joined({"--layout", "0"}, july_1987)},
        CardRow{"second_base_layout1", joined({"--card-at", "0x340"}, july_1987)},
        CardRow{"second_base_layout0", joined({"--card-at", "0x340", "--layout", "0"}, july_1987)},
        CardRow{"busy_three_reads", joined({"--busy", "3"}, july_1987)},
        CardRow{"busy_forever", joined({"--busy", "forever"}, july_1987)},
        CardRow{"no_card", joined({"--card-at", "none"}, july_1987)},
        CardRow{"upper_nibble_f", joined({"--upper", "F"}, july_1987)},
        CardRow{"upper_a_second_layout0",
                joined({"--upper", "A", "--card-at", "0x340", "--layout", "0"}, july_1987)},
        CardRow{"year_05_refused", {"--date", "07-04-05", "--time", "09:05:03"}},
        CardRow{"year_80", {"--date", "01-01-80", "--time", "00:00:00"}},
        CardRow{"digits_10_to_15", {"--date", "AB-CD-EF", "--time", "FE:DC:BA"}},
        CardRow{"digits_10_to_15_layout0", {"--layout", "0", "--date", "1C-3F-A5", "--time", "2F:6A:99"}}),
    CaseName{});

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
    const ProcessResult run = run_process({runner, "--trace", "--cpu", GetParam().processor, program});
    EXPECT_EQ(run.standard_error, "kestimar: needs an 80386 or later\r\n");
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(run.exit_status, 1);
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

// Hand-assembled programs for what the runner serves and refuses.
struct ProgramRow {
    std::string name;
    std::vector<std::uint8_t> code;
    std::vector<std::string> options;
    int exit_status;
    std::string standard_output;
    std::string error_part; // what kestimar-com's one line says, or "" for no line
};

std::string write_program(const std::string& name, const std::vector<std::uint8_t>& code)
{
    std::string path = ::testing::TempDir() + "/" + name + ".com";
    std::ofstream file{path, std::ios::binary | std::ios::trunc};
    file.write(reinterpret_cast<const char*>(code.data()), static_cast<std::streamsize>(code.size()));
    return path;
}

class RunnerServes : public ::testing::TestWithParam<ProgramRow> {};

TEST_P(RunnerServes, AsTheRowSays)
{
    const ProgramRow& row = GetParam();
    const ProcessResult run =
        run_process(joined(joined({runner}, row.options), {write_program(row.name, row.code)}));
    ASSERT_FALSE(run.hung);
    EXPECT_EQ(run.exit_status, row.exit_status) << run.standard_error;
    EXPECT_EQ(run.standard_output, row.standard_output);
    if (row.error_part.empty()) {
        EXPECT_EQ(run.standard_error, "");
    } else {
        EXPECT_THAT(run.standard_error, StartsWith("kestimar-com: "));
        EXPECT_THAT(run.standard_error, HasSubstr(row.error_part));
        EXPECT_EQ(lines_of(run.standard_error).size(), 1U) << run.standard_error;
    }
}

// mov ax,4C00h+status / int 21h
std::vector<std::uint8_t> then_exit(std::vector<std::uint8_t> code, std::uint8_t status = 0)
{
    code.insert(code.end(), {0xB8, status, 0x4C, 0xCD, 0x21});
    return code;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RunnerServes,
    ::testing::Values(
        ProgramRow{"exit_status_passes_through", then_exit({}, 7), {}, 7, "", ""},
        // mov dl,'A' / mov ah,2 / int 21h
        ProgramRow{"function_02h", then_exit({0xB2, 'A', 0xB4, 0x02, 0xCD, 0x21}), {}, 0, "A", ""},
        // mov ah,40h / mov bx,1 / mov cx,3 / mov dx,0112h / int 21h, exit, then "a\rb" at 0112h
        ProgramRow{"function_40h_on_handle_1",
                   [] {
                       auto code = then_exit(
                           {0xB4, 0x40, 0xBB, 0x01, 0x00, 0xB9, 0x03, 0x00, 0xBA, 0x12, 0x01, 0xCD, 0x21});
                       code.insert(code.end(), {'a', '\r', 'b'});
                       return code;
                   }(),
                   {},
                   0,
                   "a\rb",
                   ""},
        ProgramRow{"handle_3_not_served",
                   then_exit({0xB4, 0x40, 0xBB, 0x03, 0x00, 0xB9, 0x01, 0x00, 0xBA, 0x00, 0x01, 0xCD, 0x21}),
                   {},
                   1,
                   "",
                   "function 40h on handle 3"},
        ProgramRow{"function_30h_not_served", then_exit({0xB4, 0x30, 0xCD, 0x21}), {}, 1, "", "function 30h"},
        ProgramRow{"interrupt_10h_not_served", then_exit({0xCD, 0x10}), {}, 1, "", "interrupt 10h"},
        ProgramRow{"return_to_the_prefix_ends_in_int_20h", {0xC3}, {}, 1, "", "interrupt 20h"},
        ProgramRow{"bswap", then_exit({0x0F, 0xC8}), {}, 1, "", "BSWAP, which the 80386 does not have"},
        ProgramRow{"cmov", then_exit({0x66, 0x0F, 0x44, 0xC1}), {}, 1, "", "CMOVcc"},
        ProgramRow{"cpuid", then_exit({0x0F, 0xA2}), {}, 1, "", "CPUID"},
        ProgramRow{"rdtsc", then_exit({0x0F, 0x31}), {}, 1, "", "RDTSC"},
        ProgramRow{"xadd", then_exit({0x0F, 0xC1, 0xC8}), {}, 1, "", "XADD"},
        ProgramRow{"cmpxchg", then_exit({0x0F, 0xB1, 0xC8}), {}, 1, "", "CMPXCHG"},
        ProgramRow{"movzx_on_an_80386", then_exit({0x66, 0x0F, 0xB6, 0xC0}), {}, 0, "", ""},
        ProgramRow{"movzx_on_an_80286",
                   then_exit({0x66, 0x0F, 0xB6, 0xC0}),
                   {"--cpu", "80286"},
                   1,
                   "",
                   "an operand-size prefix, which the 80286 does not have (the 80386 has it)"},
        ProgramRow{"pusha_on_an_8086", then_exit({0x60, 0x61}), {"--cpu", "8086"}, 1, "", "PUSHA or POPA"},
        ProgramRow{"pusha_on_an_80186", then_exit({0x60, 0x61}), {"--cpu", "80186"}, 0, "", ""},
        // mov ax,2000h / mov ds,ax / mov al,[0]
        ProgramRow{"memory_outside_the_segment",
                   then_exit({0xB8, 0x00, 0x20, 0x8E, 0xD8, 0xA0, 0x00, 0x00}),
                   {},
                   1,
                   "",
                   "outside the program's segment"},
        // mov dx,2C0h / in ax,dx
        ProgramRow{"word_port_read", then_exit({0xBA, 0xC0, 0x02, 0xED}), {}, 1, "", "IN of 16 bits"},
        // mov dx,2C0h / mov ax,0101h / out dx,ax: traced, a served OUT would be a second line
        ProgramRow{"word_port_write",
                   then_exit({0xBA, 0xC0, 0x02, 0xB8, 0x01, 0x01, 0xEF}),
                   {"--trace"},
                   1,
                   "",
                   "OUT of 16 bits at port 2C0h"},
        // mov dx,2C0h / out dx,eax
        ProgramRow{"doubleword_port_write",
                   then_exit({0xBA, 0xC0, 0x02, 0x66, 0xEF}),
                   {"--trace"},
                   1,
                   "",
                   "OUT of 32 bits at port 2C0h"},
        ProgramRow{"mov_fs_ax_on_an_80286",
                   then_exit({0x8E, 0xE0}),
                   {"--cpu", "80286"},
                   1,
                   "",
                   "MOV to FS or GS, which the 80286 does not have (the 80386 has it)"},
        ProgramRow{"mov_ax_gs_on_an_8086",
                   then_exit({0x8C, 0xE8}),
                   {"--cpu", "8086"},
                   1,
                   "",
                   "MOV from FS or GS, which the 8086 does not have (the 80386 has it)"},
        ProgramRow{"mov_fs_and_gs_on_an_80386", then_exit({0x8E, 0xE0, 0x8C, 0xE8}), {}, 0, "", ""},
        // Code that is written over is checked as it then is. mov cx,2 /
        // call 113h / mov word [113h],0A20Fh / loop 103h / exit, and at 113h
        // nop / nop / ret: the second call finds CPUID where the NOPs were,
        // in a block of the same place and length.
        ProgramRow{"subroutine_written_over",
                   {0xB9, 0x02, 0x00, 0xE8, 0x0D, 0x00, 0xC7, 0x06, 0x13, 0x01, 0x0F,
                    0xA2, 0xE2, 0xF5, 0xB8, 0x00, 0x4C, 0xCD, 0x21, 0x90, 0x90, 0xC3},
                   {},
                   1,
                   "",
                   "at 1000:0113: CPUID"},
        // mov word [108h],0A20Fh / nop / nop / nop / nop: CPUID over the last
        // two, ahead in the block that writes it.
        ProgramRow{"written_over_ahead",
                   then_exit({0xC7, 0x06, 0x08, 0x01, 0x0F, 0xA2, 0x90, 0x90, 0x90, 0x90}),
                   {},
                   1,
                   "",
                   "at 1000:0108: CPUID"},
        // mov eax,esp / shr eax,16 / or al,ah: exits with the upper half of
        // ESP, which DOS leaves 0.
        ProgramRow{"upper_half_of_esp_is_0",
                   {0x66, 0x89, 0xE0, 0x66, 0xC1, 0xE8, 0x10, 0x08, 0xE0, 0xB4, 0x4C, 0xCD, 0x21},
                   {},
                   0,
                   "",
                   ""},
        // mov ax,4C00h / int 21h: two instructions.
        ProgramRow{"within_the_instruction_limit", then_exit({}), {"--instruction-limit", "2"}, 0, "", ""},
        ProgramRow{"past_the_instruction_limit",
                   then_exit({}),
                   {"--instruction-limit", "1"},
                   1,
                   "",
                   "more than 1 instructions"},
        ProgramRow{"endless_loop_past_a_set_limit",
                   {0xEB, 0xFE},
                   {"--instruction-limit", "1000"},
                   1,
                   "",
                   "more than 1000 instructions"},
        // Far more instructions than any engine runs in the time.
        ProgramRow{"endless_loop_past_the_time_limit",
                   {0xEB, 0xFE},
                   {"--instruction-limit", "18446744073709551615", "--time-limit", "0.05"},
                   1,
                   "",
                   "the program still ran after 0.05 seconds"},
        ProgramRow{"endless_loop", {0xEB, 0xFE}, {}, 1, "", "more than 20000000 instructions"}),
    CaseName{});

// An instruction the processor lacks is refused where it stands: what comes
// before it in the same straight run of code has run.
TEST(RunnerServes, RefusesAnInstructionAfterThoseBeforeItRan)
{
    // mov dx,2C0h / mov al,1 / out dx,al / bswap eax
    const ProcessResult run = run_process(
        {runner, "--trace",
         write_program("refused_after_out", then_exit({0xBA, 0xC0, 0x02, 0xB0, 0x01, 0xEE, 0x0F, 0xC8}))});
    EXPECT_EQ(run.standard_error,
              "out 0x2C0 0x01\nkestimar-com: at 1000:0106: BSWAP, which the 80386 does not have\n");
    EXPECT_EQ(run.exit_status, 1);
}

// The FLAGS word each processor pushes after a program has tried to clear,
// then to set, bits 12 to 15: the 8086 and 80186 keep them all set, the
// 80286 in real mode all clear, the 80386 lets IOPL and NT (12 to 14)
// change and keeps 15 clear. The program exits with those four bits.
using Operation = std::array<std::uint8_t, 3>;
constexpr Operation clear_high_bits{0x25, 0xFF, 0x0F}; // and ax,0FFFh
constexpr Operation set_high_bits{0x0D, 0x00, 0xF0};   // or ax,0F000h

struct FlagsRow {
    std::string name;
    std::string processor;
    Operation operation;
    int high_bits;
};

class FlagsTest : public ::testing::TestWithParam<FlagsRow> {};

TEST_P(FlagsTest, FindsTheBitsTheProcessorKeeps)
{
    const FlagsRow& row = GetParam();
    // pushf / pop ax / the operation / push ax / popf / pushf / pop ax /
    // mov al,ah / and al,0F0h / mov ah,4Ch / int 21h
    std::vector<std::uint8_t> code{0x9C, 0x58};
    code.insert(code.end(), row.operation.begin(), row.operation.end());
    code.insert(code.end(), {0x50, 0x9D, 0x9C, 0x58, 0x88, 0xE0, 0x24, 0xF0, 0xB4, 0x4C, 0xCD, 0x21});
    const ProcessResult run = run_process({runner, "--cpu", row.processor, write_program(row.name, code)});
    EXPECT_EQ(run.exit_status, row.high_bits) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
}

INSTANTIATE_TEST_SUITE_P(Processors, FlagsTest,
                         ::testing::Values(FlagsRow{"cleared_on_8086", "8086", clear_high_bits, 0xF0},
                                           FlagsRow{"set_on_8086", "8086", set_high_bits, 0xF0},
                                           FlagsRow{"cleared_on_80186", "80186", clear_high_bits, 0xF0},
                                           FlagsRow{"set_on_80186", "80186", set_high_bits, 0xF0},
                                           FlagsRow{"cleared_on_80286", "80286", clear_high_bits, 0x00},
                                           FlagsRow{"set_on_80286", "80286", set_high_bits, 0x00},
                                           FlagsRow{"cleared_on_80386", "80386", clear_high_bits, 0x00},
                                           FlagsRow{"set_on_80386", "80386", set_high_bits, 0x70}),
                         CaseName{});

TEST(KestimarComOptions, BadOptionsExit2BeforeAnythingRuns)
{
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--cpu", "80486", program},
                                                    {"--instruction-limit", "0", program},
                                                    {"--instruction-limit", "-1", program},
                                                    {"--time-limit", "0", program},
                                                    {"--time-limit", "0.0005", program},
                                                    {"--time-limit", "86400.001", program},
                                                    {"--time-limit", "1s", program},
                                                    {"--layout", "2", program},
                                                    {},
                                                    {program, program},
                                                    {"--bogus", program}}) {
        const ProcessResult run = run_process(joined({runner, "--trace"}, options));
        EXPECT_EQ(run.exit_status, 2) << run.standard_error;
        EXPECT_EQ(run.standard_output, "");
        EXPECT_THAT(run.standard_error, StartsWith("kestimar-com: "));
        EXPECT_EQ(trace_lines(run.standard_error).size(), 0U);
    }
}

TEST(KestimarComOptions, HelpNamesTheCardOptionsAndTheProcessor)
{
    const ProcessResult run = run_process({runner, "--help"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_THAT(run.standard_output, HasSubstr("--card-at"));
    EXPECT_THAT(run.standard_output, HasSubstr("--cpu 8086|80186|80286|80386"));
    EXPECT_THAT(run_process({runner, "--version"}).standard_output,
                testing::StartsWith("kestimar-com (kestimar) " + std::string{project_version} + "\n"));
}

TEST(KestimarComOptions, AProgramThatCannotBeReadIsOneLineAndStatus1)
{
    const ProcessResult run = run_process({runner, ::testing::TempDir() + "/no such file.com"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_THAT(run.standard_error, StartsWith("kestimar-com: cannot read "));
    EXPECT_EQ(lines_of(run.standard_error).size(), 1U);
}

TEST(KestimarComOptions, AProgramTooLargeForItsSegmentIsRefused)
{
    const ProcessResult run =
        run_process({runner, write_program("too_large", std::vector<std::uint8_t>(0xFF00, 0x90))});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_THAT(run.standard_error, HasSubstr("a .COM program holds at most 65278"));
}

} // namespace
} // namespace kestimar::testing
