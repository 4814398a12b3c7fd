// kestimar-com as a program meets it: hand-assembled programs for what the
// runner serves and refuses, the FLAGS word of each processor, what a
// program may write on handle 2, and the runner's own options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "edge/project_version.hpp"
#include "support/case_name.hpp"
#include "support/process.hpp"
#include "support/trace_lines.hpp"

namespace kestimar::testing {
namespace {

// The runner, and the one program of the project's that its option checks name.
const std::string runner = built_program("kestimar-com");
const std::string program = built_program("KESTIMAR.COM");

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The runner, its options, then the rest: the argument list of a run.
std::vector<std::string> runner_with(const std::vector<std::string>& options,
                                     std::vector<std::string> rest = {})
{
    std::vector<std::string> words{runner};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), rest.begin(), rest.end());
    return words;
}

// A hand-assembled program, written into a folder of the test's own and
// run there, with the options given.
ProcessResult run_code(const std::vector<std::uint8_t>& code, const std::vector<std::string>& options = {})
{
    const TemporaryDirectory directory;
    const std::string path = directory.path() + "/program.com";
    {
        std::ofstream file{path, std::ios::binary};
        file.write(reinterpret_cast<const char*>(code.data()), static_cast<std::streamsize>(code.size()));
    }
    return run_process(runner_with(options, {path}));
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

class RunnerServes : public ::testing::TestWithParam<ProgramRow> {};

TEST_P(RunnerServes, AsTheRowSays)
{
    const ProgramRow& row = GetParam();
    const ProcessResult run = run_code(row.code, row.options);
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

// mov ah,4Ch / int 21h: the end, with AL as it is.
std::vector<std::uint8_t> then_exit_with_al(std::vector<std::uint8_t> code)
{
    code.insert(code.end(), {0xB4, 0x4C, 0xCD, 0x21});
    return code;
}

// test ax,ax / jz +2 / mov al,3, then the end with AL: status 3 when AX is
// not 0, else 0.
std::vector<std::uint8_t> then_exit_3_unless_ax_is_0(std::vector<std::uint8_t> code)
{
    code.insert(code.end(), {0x85, 0xC0, 0x74, 0x02, 0xB0, 0x03});
    return then_exit_with_al(code);
}

const std::vector<std::uint8_t> ask_version{0xB4, 0x30, 0xCD, 0x21}; // mov ah,30h / int 21h
const std::vector<std::uint8_t> upper_half_of_ebp{0x66, 0x89, 0xE8, 0x66,
                                                  0xC1, 0xE8, 0x10}; // mov eax,ebp / shr eax,16
const std::vector<std::uint8_t> upper_half_of_esp{0x66, 0x89, 0xE0, 0x66,
                                                  0xC1, 0xE8, 0x10}; // mov eax,esp / shr eax,16
// mov ah,2Bh / mov cx,1987 / mov dx,0704h / int 21h: 4 July 1987
const std::vector<std::uint8_t> set_july_1987{0xB4, 0x2B, 0xB9, 0xC3, 0x07, 0xBA, 0x04, 0x07, 0xCD, 0x21};
// mov ah,2Dh / mov cx,0905h / mov dx,0300h / int 21h: 9:05:03.00
const std::vector<std::uint8_t> set_9_05_03{0xB4, 0x2D, 0xB9, 0x05, 0x09, 0xBA, 0x00, 0x03, 0xCD, 0x21};

// call 208h (mov al,7 / ret) / mov sp,220h / mov ax,30C3h / int 21h, which
// leaves AX 24 bytes below SP: its C3h (RET) at 208h / mov al,0 / call 208h
// / the end with AL: 0 from the RET, 7 from the code as it ran before.
std::vector<std::uint8_t> code_under_the_stack()
{
    std::vector<std::uint8_t> code = then_exit_with_al(
        {0xE8, 0x05, 0x01, 0xBC, 0x20, 0x02, 0xB8, 0xC3, 0x30, 0xCD, 0x21, 0xB0, 0x00, 0xE8, 0xF8, 0x00});
    code.resize(0x108, 0x90);
    code.insert(code.end(), {0xB0, 0x07, 0xC3});
    return code;
}

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> front, const std::vector<std::uint8_t>& back)
{
    front.insert(front.end(), back.begin(), back.end());
    return front;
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
        // stc / mov ah,40h / mov bx,1 / mov cx,1 / mov dx,0114h / int 21h /
        // sbb al,al, the end with AL, then "A" at 0114h: status FFh if 40h left CF set
        ProgramRow{"function_40h_clears_carry",
                   {0xF9, 0xB4, 0x40, 0xBB, 0x01, 0x00, 0xB9, 0x01, 0x00, 0xBA, 0x14,
                    0x01, 0xCD, 0x21, 0x18, 0xC0, 0xB4, 0x4C, 0xCD, 0x21, 'A'},
                   {},
                   0,
                   "A",
                   ""},
        ProgramRow{"handle_3_not_served",
                   then_exit({0xB4, 0x40, 0xBB, 0x03, 0x00, 0xB9, 0x01, 0x00, 0xBA, 0x00, 0x01, 0xCD, 0x21}),
                   {},
                   1,
                   "",
                   "function 40h on handle 3"},
        ProgramRow{"function_2ch_not_served", then_exit({0xB4, 0x2C, 0xCD, 0x21}), {}, 1, "", "function 2Ch"},
        ProgramRow{"version_5_by_default", then_exit_with_al(ask_version), {}, 5, "", ""},
        ProgramRow{"version_3", then_exit_with_al(ask_version), {"--dos-version", "3"}, 3, "", ""},
        // AL as a digit through 02h, then int 20h: DOS 1 has no 4Ch
        ProgramRow{"version_on_dos1_is_al_0",
                   ask_version +
                       std::vector<std::uint8_t>{0x04, 0x30, 0x88, 0xC2, 0xB4, 0x02, 0xCD, 0x21, 0xCD, 0x20},
                   {"--dos-version", "1"},
                   0,
                   "0",
                   ""},
        // mov ax,4C07h / int 21h / int 20h: DOS 1 ignores 4Ch
        ProgramRow{"terminate_on_dos1_does_nothing",
                   {0xB8, 0x07, 0x4C, 0xCD, 0x21, 0xCD, 0x20},
                   {"--dos-version", "1"},
                   0,
                   "",
                   ""},
        // mov ax,4041h / mov bx,1 / mov cx,1 / mov dx,100h / int 21h, then AL as a digit through 02h
        ProgramRow{"write_handle_on_dos1_writes_nothing",
                   {0xB8, 0x41, 0x40, 0xBB, 0x01, 0x00, 0xB9, 0x01, 0x00, 0xBA, 0x00, 0x01,
                    0xCD, 0x21, 0x04, 0x30, 0x88, 0xC2, 0xB4, 0x02, 0xCD, 0x21, 0xCD, 0x20},
                   {"--dos-version", "1"},
                   0,
                   "0",
                   ""},
        ProgramRow{"set_date_answers_00", then_exit_with_al(set_july_1987), {}, 0, "", ""},
        ProgramRow{"set_date_refused", then_exit_with_al(set_july_1987), {"--refuse", "date"}, 0xFF, "", ""},
        ProgramRow{"set_date_not_refused_with_time",
                   then_exit_with_al(set_july_1987),
                   {"--refuse", "time"},
                   0,
                   "",
                   ""},
        ProgramRow{"set_time_answers_00", then_exit_with_al(set_9_05_03), {}, 0, "", ""},
        ProgramRow{"set_time_refused", then_exit_with_al(set_9_05_03), {"--refuse", "both"}, 0xFF, "", ""},
        ProgramRow{"set_time_not_refused_with_date",
                   then_exit_with_al(set_9_05_03),
                   {"--refuse", "date"},
                   0,
                   "",
                   ""},
        // xor ebp,ebp, then a DOS call, then EBP's upper half
        ProgramRow{"ebp_kept_by_a_kind_dos",
                   then_exit_3_unless_ax_is_0(std::vector<std::uint8_t>{0x66, 0x31, 0xED} + ask_version +
                                              upper_half_of_ebp),
                   {},
                   0,
                   "",
                   ""},
        ProgramRow{"ebp_scrambled",
                   then_exit_3_unless_ax_is_0(std::vector<std::uint8_t>{0x66, 0x31, 0xED} + ask_version +
                                              upper_half_of_ebp),
                   {"--scramble-registers"},
                   3,
                   "",
                   ""},
        ProgramRow{"esp_scrambled",
                   then_exit_3_unless_ax_is_0(ask_version + upper_half_of_esp),
                   {"--scramble-registers"},
                   3,
                   "",
                   ""},
        // mov ax,fs after a DOS call
        ProgramRow{"fs_scrambled",
                   then_exit_3_unless_ax_is_0(ask_version + std::vector<std::uint8_t>{0x8C, 0xE0}),
                   {"--scramble-registers"},
                   3,
                   "",
                   ""},
        ProgramRow{"fs_kept_by_a_kind_dos",
                   then_exit_3_unless_ax_is_0(ask_version + std::vector<std::uint8_t>{0x8C, 0xE0}),
                   {},
                   0,
                   "",
                   ""},
        // mov ax,bx at the start
        ProgramRow{"bx_0_at_a_kind_start", then_exit_3_unless_ax_is_0({0x89, 0xD8}), {}, 0, "", ""},
        ProgramRow{
            "bx_junk_at_start", then_exit_3_unless_ax_is_0({0x89, 0xD8}), {"--junk-at-start"}, 3, "", ""},
        ProgramRow{"esp_junk_at_start",
                   then_exit_3_unless_ax_is_0(upper_half_of_esp),
                   {"--junk-at-start"},
                   3,
                   "",
                   ""},
        // pushf / pop ax / mov al,ah / and al,4: the direction flag
        ProgramRow{"direction_flag_set_at_start",
                   then_exit_with_al({0x9C, 0x58, 0x88, 0xE0, 0x24, 0x04}),
                   {"--junk-at-start"},
                   4,
                   "",
                   ""},
        // mov al,[0200h]: above the file
        ProgramRow{"memory_above_the_file_0", then_exit_with_al({0xA0, 0x00, 0x02}), {}, 0, "", ""},
        ProgramRow{"memory_above_the_file_junk",
                   then_exit_with_al({0xA0, 0x00, 0x02}),
                   {"--junk-at-start"},
                   0xA5,
                   "",
                   ""},
        // mov al,[0800h]: above SP too, when SP starts low
        ProgramRow{"memory_above_a_low_stack_junk",
                   then_exit_with_al({0xA0, 0x00, 0x08}),
                   {"--junk-at-start", "--memory", "4096", "--start-sp", "0x400"},
                   0xA5,
                   "",
                   ""},
        // mov ax,sp / mov al,ah: the stack starts at the top of the memory given
        ProgramRow{
            "stack_at_the_top_of_64_kb", then_exit_with_al({0x89, 0xE0, 0x88, 0xE0}), {}, 0xFF, "", ""},
        ProgramRow{"stack_at_the_top_of_4_kb",
                   then_exit_with_al({0x89, 0xE0, 0x88, 0xE0}),
                   {"--memory", "4096"},
                   0x0F,
                   "",
                   ""},
        // mov ax,[2] / sub ax,1000h: the prefix's word for the end of memory, in paragraphs past the segment
        ProgramRow{"memory_end_in_the_prefix",
                   then_exit_with_al({0xA1, 0x02, 0x00, 0x2D, 0x00, 0x10}),
                   {"--memory", "0x800"},
                   0x80,
                   "",
                   ""},
        // mov ax,[2] / sub ax,1000h with SP at FFFEh: the prefix's word apart from SP
        ProgramRow{"memory_end_in_the_prefix_apart_from_sp",
                   then_exit_with_al({0xA1, 0x02, 0x00, 0x2D, 0x00, 0x10}),
                   {"--memory", "0x800", "--start-sp", "0xFFFE"},
                   0x80,
                   "",
                   ""},
        // mov ax,sp / mov al,ah: the stack, and the segment up to it, past the memory given
        ProgramRow{"stack_past_the_memory_given",
                   then_exit_with_al({0x89, 0xE0, 0x88, 0xE0}),
                   {"--memory", "0x800", "--start-sp", "0xFFFE"},
                   0xFF,
                   "",
                   ""},
        // mov ax,sp: SP's low byte, 2 below the top of 4 KB, or 257 below as MS-DOS 2.0 puts it
        ProgramRow{
            "stack_2_below_the_top", then_exit_with_al({0x89, 0xE0}), {"--memory", "4096"}, 0xFE, "", ""},
        ProgramRow{"stack_odd_as_dos_2_puts_it",
                   then_exit_with_al({0x89, 0xE0}),
                   {"--memory", "4096", "--start-sp", "3839"},
                   0xFF,
                   "",
                   ""},
        // mov ah,30h / int 21h / mov bp,sp / mov al,[bp-6]: DOS leaves the
        // interrupt's return IP (0104h) 6 bytes below SP, under FLAGS and CS
        ProgramRow{"dos_leaves_its_return_ip_below_sp",
                   then_exit_with_al(ask_version + std::vector<std::uint8_t>{0x89, 0xE5, 0x8A, 0x46, 0xFA}),
                   {},
                   0x04,
                   "",
                   ""},
        // ... mov al,[bp-23]: and AH as it was (30h), the last of the registers it saves, 23 below
        ProgramRow{"dos_leaves_ax_24_bytes_below_sp",
                   then_exit_with_al(ask_version + std::vector<std::uint8_t>{0x89, 0xE5, 0x8A, 0x46, 0xE9}),
                   {},
                   0x30,
                   "",
                   ""},
        ProgramRow{"dos_using_no_stack",
                   then_exit_with_al(ask_version + std::vector<std::uint8_t>{0x89, 0xE5, 0x8A, 0x46, 0xE9}),
                   {"--dos-stack-use", "0"},
                   0,
                   "",
                   ""},
        // ... xor ax,ax / mov al,[bp-25]: the byte under the 24, written over only when DOS uses more
        ProgramRow{"dos_stack_use_24_by_default",
                   then_exit_3_unless_ax_is_0(ask_version + std::vector<std::uint8_t>{0x89, 0xE5, 0x31, 0xC0,
                                                                                      0x8A, 0x46, 0xE7}),
                   {},
                   0,
                   "",
                   ""},
        ProgramRow{"dos_stack_use_25",
                   then_exit_3_unless_ax_is_0(ask_version + std::vector<std::uint8_t>{0x89, 0xE5, 0x31, 0xC0,
                                                                                      0x8A, 0x46, 0xE7}),
                   {"--dos-stack-use", "25"},
                   3,
                   "",
                   ""},
        // mov sp,0Ah / mov ah,30h / int 21h: DOS's 24 bytes would run below the segment
        ProgramRow{"dos_stack_below_the_segment",
                   then_exit(std::vector<std::uint8_t>{0xBC, 0x0A, 0x00} + ask_version),
                   {},
                   1,
                   "",
                   "DOS's 24 bytes below SP=000Ah run past the segment's start"},
        // Code that DOS's stack writes over runs as it then is.
        ProgramRow{"code_under_dos_stack_runs_as_written_over", code_under_the_stack(), {}, 0, "", ""},
        ProgramRow{
            "code_under_no_dos_stack_stays", code_under_the_stack(), {"--dos-stack-use", "0"}, 7, "", ""},
        // mov al,[1800h] with 4 KB given
        ProgramRow{"memory_above_what_dos_gave",
                   then_exit_with_al({0xA0, 0x00, 0x18}),
                   {"--memory", "4096"},
                   1,
                   "",
                   "outside the program's memory"},
        ProgramRow{"program_larger_than_its_memory",
                   then_exit(std::vector<std::uint8_t>(0x400, 0x90)),
                   {"--memory", "1024"},
                   1,
                   "",
                   "does not fit in 1024 bytes of memory"},
        ProgramRow{"interrupt_10h_not_served", then_exit({0xCD, 0x10}), {}, 1, "", "interrupt 10h"},
        ProgramRow{"return_to_the_prefix_ends_through_int_20h", {0xC3}, {}, 0, "", ""},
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
        ProgramRow{"pushfd_on_an_80286",
                   then_exit({0x66, 0x9C, 0x58, 0x58}),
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
                   "outside the program's memory"},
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
// --trace-stack: a line for each interrupt 21h call with the lowest byte
// DOS wrote over, 24 bytes below SP unless told otherwise.
TEST(RunnerServes, TracesTheStackDosUsesAtEachCall)
{
    const std::vector<std::uint8_t> code = then_exit(ask_version);
    EXPECT_EQ(run_code(code, {"--trace-stack"}).standard_error, "stack FFE6\nstack FFE6\n");
    EXPECT_EQ(run_code(code, {"--trace-stack", "--memory", "4096", "--dos-stack-use", "100"}).standard_error,
              "stack 0F9A\nstack 0F9A\n");
    EXPECT_EQ(run_code(code, {"--trace-stack", "--start-sp", "0x801"}).standard_error,
              "stack 07E9\nstack 07E9\n");
}

TEST(RunnerServes, RefusesAnInstructionAfterThoseBeforeItRan)
{
    // mov dx,2C0h / mov al,1 / out dx,al / bswap eax
    const ProcessResult run =
        run_code(then_exit({0xBA, 0xC0, 0x02, 0xB0, 0x01, 0xEE, 0x0F, 0xC8}), {"--trace"});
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
    std::vector<std::uint8_t> prefixes; // on the PUSHF that finds the bits
};

class FlagsTest : public ::testing::TestWithParam<FlagsRow> {};

TEST_P(FlagsTest, FindsTheBitsTheProcessorKeeps)
{
    const FlagsRow& row = GetParam();
    // pushf / pop ax / the operation / push ax / popf / pushf / pop ax /
    // mov al,ah / and al,0F0h / mov ah,4Ch / int 21h
    std::vector<std::uint8_t> code{0x9C, 0x58};
    code.insert(code.end(), row.operation.begin(), row.operation.end());
    code.insert(code.end(), {0x50, 0x9D});
    code.insert(code.end(), row.prefixes.begin(), row.prefixes.end());
    code.insert(code.end(), {0x9C, 0x58, 0x88, 0xE0, 0x24, 0xF0, 0xB4, 0x4C, 0xCD, 0x21});
    const ProcessResult run = run_code(code, {"--cpu", row.processor});
    EXPECT_EQ(run.exit_status, row.high_bits) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Processors, FlagsTest,
    ::testing::Values(FlagsRow{"cleared_on_8086", "8086", clear_high_bits, 0xF0, {}},
                      FlagsRow{"set_on_8086", "8086", set_high_bits, 0xF0, {}},
                      FlagsRow{"cleared_on_80186", "80186", clear_high_bits, 0xF0, {}},
                      FlagsRow{"set_on_80186", "80186", set_high_bits, 0xF0, {}},
                      FlagsRow{"cleared_on_80286", "80286", clear_high_bits, 0x00, {}},
                      FlagsRow{"set_on_80286", "80286", set_high_bits, 0x00, {}},
                      FlagsRow{"cleared_on_80386", "80386", clear_high_bits, 0x00, {}},
                      FlagsRow{"set_on_80386", "80386", set_high_bits, 0x70, {}},
                      // Prefixes change nothing of what PUSHF pushes; on
                      // the 80386, 66h makes it PUSHFD, FLAGS the low word.
                      FlagsRow{"cs_prefix_on_8086", "8086", clear_high_bits, 0xF0, {0x2E}},
                      FlagsRow{"rep_on_80186", "80186", clear_high_bits, 0xF0, {0xF3}},
                      FlagsRow{"es_ds_on_8086", "8086", clear_high_bits, 0xF0, {0x26, 0x3E}},
                      FlagsRow{"lock_on_8086", "8086", clear_high_bits, 0xF0, {0xF0}},
                      FlagsRow{"cs_prefix_on_80286", "80286", set_high_bits, 0x00, {0x2E}},
                      FlagsRow{"repne_on_80286", "80286", set_high_bits, 0x00, {0xF2}},
                      FlagsRow{"es_ds_on_80286", "80286", set_high_bits, 0x00, {0x26, 0x3E}},
                      FlagsRow{"pushfd_on_80386", "80386", set_high_bits, 0x70, {0x66}}),
    CaseName{});

// PUSHF with SP set so that the word it pushes lands `ahead` bytes after
// it, in the code that runs next. FLAGS is 6646h (IOPL 2 and NT, which only
// an 80386 or later keeps), so that an 80386 pushes 6646h and runs inc si /
// mov eax,90580107h there: status 7. The 80286 pushes 0646h: inc si / push
// es / mov ax,0107h / pop ax (ES, 1000h) / nop, status 0. The 8086 and
// 80186 push F646h: inc si / idiv byte [0108h] (AX 0 by 66h) / pop ax (the
// pushed word) / nop, status 46h.
std::vector<std::uint8_t> flags_word_over_code(std::uint8_t ahead)
{
    constexpr std::uint16_t pushf_at = 0x111;
    const auto stack = static_cast<std::uint16_t>(pushf_at + 1 + ahead + 2);
    const std::array<std::uint8_t, 2> stack_bytes{static_cast<std::uint8_t>(stack),
                                                  static_cast<std::uint8_t>(stack >> 8U)};
    // mov bx,0 / mov si,0 / mov ax,6646h / push ax / popf / mov ax,0, then mov sp,stack / pushf
    std::vector<std::uint8_t> code{0xBB, 0x00, 0x00, 0xBE, 0x00, 0x00, 0xB8,
                                   0x46, 0x66, 0x50, 0x9D, 0xB8, 0x00, 0x00};
    code.insert(code.end(), {0xBC, stack_bytes[0], stack_bytes[1], 0x9C});
    EXPECT_EQ(code.size() + 0x100, pushf_at + 1U);
    // nops, two for the word, then mov ax,0107h / pop ax / nop / mov sp,0FFFEh and the end with AL
    code.insert(code.end(), ahead + 2U, 0x90);
    return then_exit_with_al(code +
                             std::vector<std::uint8_t>{0xB8, 0x07, 0x01, 0x58, 0x90, 0xBC, 0xFE, 0xFF});
}

struct FlagsOverCodeRow {
    std::string name;
    std::uint8_t ahead;
};

class FlagsOverCode : public ::testing::TestWithParam<FlagsOverCodeRow> {};

TEST_P(FlagsOverCode, RunsAsTheProcessorPushedIt)
{
    const std::vector<std::uint8_t> code = flags_word_over_code(GetParam().ahead);
    for (const auto& [processor, status] : std::vector<std::pair<std::string, int>>{
             {"80386", 7}, {"80286", 0}, {"80186", 0x46}, {"8086", 0x46}}) {
        const ProcessResult run = run_code(code, {"--cpu", processor});
        EXPECT_EQ(run.exit_status, status) << processor << ": " << run.standard_error;
        EXPECT_EQ(run.standard_error, "") << processor;
    }
}

// Over the instruction right after PUSHF, and further on in the same
// straight run of code than any one instruction reaches.
INSTANTIATE_TEST_SUITE_P(Distances, FlagsOverCode,
                         ::testing::Values(FlagsOverCodeRow{"next_instruction", 0},
                                           FlagsOverCodeRow{"twenty_bytes_on", 20}),
                         CaseName{});

// mov ah,40h / mov bx,2 / mov cx,N / mov dx,offset / int 21h: N bytes at offset to handle 2
std::vector<std::uint8_t> write_to_handle_2(std::uint16_t offset, std::uint8_t count)
{
    return {0xB4,
            0x40,
            0xBB,
            0x02,
            0x00,
            0xB9,
            count,
            0x00,
            0xBA,
            static_cast<std::uint8_t>(offset),
            static_cast<std::uint8_t>(offset >> 8U),
            0xCD,
            0x21};
}

// What the program writes on handle 2 cannot pass for the trace, nor for
// kestimar-com's own lines, nor break into a trace line, when the two share
// standard error; alone there, it goes through byte for byte.
TEST(HandleTwo, CannotForgeTheTraceOnStandardError)
{
    const std::string forged = "out 0x2C4 0x01\nkestimar-com: done\nabc";
    const std::string rest = "def\n";
    // 40h with the forged text, OUT 0 to port 2C0h, 40h with the rest, the end; then the texts
    std::vector<std::uint8_t> code;
    const auto data = static_cast<std::uint16_t>(0x100 + 13 + 6 + 13 + 5);
    code = write_to_handle_2(data, static_cast<std::uint8_t>(forged.size())) +
           std::vector<std::uint8_t>{0xBA, 0xC0, 0x02, 0xB0, 0x00, 0xEE} +
           write_to_handle_2(static_cast<std::uint16_t>(data + forged.size()),
                             static_cast<std::uint8_t>(rest.size()));
    code = then_exit(code);
    ASSERT_EQ(code.size() + 0x100, data);
    code.insert(code.end(), forged.begin(), forged.end());
    code.insert(code.end(), rest.begin(), rest.end());

    const ProcessResult traced = run_code(code, {"--trace"});
    EXPECT_EQ(traced.standard_error,
              "handle 2: out 0x2C4 0x01\nhandle 2: kestimar-com: done\nout 0x2C0 0x00\nhandle 2: abcdef\n");
    EXPECT_EQ(lines_where(traced.standard_error, is_trace_line), std::vector<std::string>{"out 0x2C0 0x00"});
    EXPECT_EQ(run_code(code).standard_error, forged + rest);

    const TemporaryDirectory directory;
    const std::string trace_file = directory.path() + "/trace";
    {
        // An earlier trace, longer than this run's: the file holds none of it after.
        std::ofstream earlier{trace_file};
        earlier << std::string(4096, 'z') << "\n";
    }
    EXPECT_EQ(run_code(code, {"--trace-file", trace_file}).standard_error, forged + rest);
    EXPECT_EQ(file_content(trace_file), "out 0x2C0 0x00\n");
}

TEST(HandleTwo, ALineLeftOpenIsEndedBeforeTheRunnersOwnLine)
{
    // 40h with "abc", then an interrupt that is not served
    std::vector<std::uint8_t> code =
        write_to_handle_2(0x100 + 13 + 2, 3) + std::vector<std::uint8_t>{0xCD, 0x10};
    code.insert(code.end(), {'a', 'b', 'c'});
    const ProcessResult run = run_code(code, {"--trace"});
    const std::vector<std::string> lines = lines_of(run.standard_error);
    ASSERT_EQ(lines.size(), 2U) << run.standard_error;
    EXPECT_EQ(lines[0], "handle 2: abc");
    EXPECT_THAT(lines[1], StartsWith("kestimar-com: interrupt 10h"));
}

TEST(KestimarComOptions, BadOptionsExit2BeforeAnythingRuns)
{
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--cpu", "80486", program},
                                                    {"--layout", "2", program},
                                                    {},
                                                    {program, program},
                                                    {"--bogus", program},
                                                    {"--instruction-limit", "0", program},
                                                    {"--instruction-limit", "-1", program},
                                                    {"--time-limit", "0", program},
                                                    {"--time-limit", "0.0005", program},
                                                    {"--time-limit", "86400.001", program},
                                                    {"--time-limit", "1s", program},
                                                    {"--dos-version", "0", program},
                                                    {"--dos-version", "10", program},
                                                    {"--refuse", "clock", program},
                                                    {"--memory", "4008", program},
                                                    {"--memory", "256", program},
                                                    {"--memory", "65552", program},
                                                    {"--memory", "-4096", program},
                                                    {"--memory", "4k", program},
                                                    {"--start-sp", "255", program},
                                                    {"--start-sp", "0xFFFF", program},
                                                    {"--start-sp", "-2", program},
                                                    {"--dos-stack-use", "4097", program},
                                                    {"--dos-stack-use", "many", program}}) {
        const ProcessResult run = run_process(runner_with({"--trace"}, options));
        EXPECT_EQ(run.exit_status, 2) << run.standard_error;
        EXPECT_EQ(run.standard_output, "");
        EXPECT_THAT(run.standard_error, StartsWith("kestimar-com: "));
        EXPECT_EQ(lines_where(run.standard_error, is_trace_line).size(), 0U);
    }
}

TEST(KestimarComOptions, HelpNamesTheCardOptionsTheProcessorAndTheDos)
{
    const ProcessResult run = run_process({runner, "--help"});
    EXPECT_EQ(run.exit_status, 0);
    for (const char* option :
         {"--card-at", "--cpu 8086|80186|80286|80386", "--trace-file FILE", "--trace-dos", "--dos-version",
          "--refuse date|time|both", "--scramble-registers", "--junk-at-start", "--memory BYTES",
          "--start-sp OFFSET", "--dos-stack-use BYTES", "--trace-stack"}) {
        EXPECT_THAT(run.standard_output, HasSubstr(option));
    }
    EXPECT_THAT(run_process({runner, "--version"}).standard_output,
                testing::StartsWith("kestimar-com (kestimar) " + std::string{project_version} + "\n"));
}

TEST(KestimarComOptions, AProgramThatCannotBeReadIsOneLineAndStatus1)
{
    const TemporaryDirectory directory;
    const ProcessResult run = run_process({runner, directory.path() + "/no such file.com"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_THAT(run.standard_error, StartsWith("kestimar-com: cannot read "));
    EXPECT_EQ(lines_of(run.standard_error).size(), 1U);
}

TEST(KestimarComOptions, AProgramTooLargeForItsSegmentIsRefused)
{
    const ProcessResult run = run_code(std::vector<std::uint8_t>(0xFF00, 0x90));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_THAT(run.standard_error, HasSubstr("a .COM program holds at most 65278"));
}

} // namespace
} // namespace kestimar::testing
