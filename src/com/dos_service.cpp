/*
 * Answers the software interrupts of the emulated program by reading its registers and memory from
 * the engine and writing the results back. serve is the way in: it ends the run on interrupt 20h,
 * and for 21h first marks the caller's stack as DOS would, then picks the function from AH. Each
 * handler gives a DosOutcome, where an empty one lets the program go on, an exit status ends it
 * and a failure text stops the run. Output and clock calls are passed to dos_, and bytes for
 * standard error to errors_.
 */
#include "com/dos_service.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "com/com_machine.hpp"
#include "com/dos_functions.hpp"
#include "com/engine_registers.hpp"
#include "com/register_junk.hpp"
#include "dos/dos_services.hpp"

namespace kestimar {

namespace {

// Bytes fetched at a time while looking for the end of a string whose length is not known.
constexpr std::size_t string_chunk = 256;
constexpr std::uint16_t carry_flag = 0x0001;
constexpr std::uint8_t dos_stack_junk = 0x5A; // what DOS leaves below the registers it saved

constexpr std::uint8_t high(std::uint16_t word)
{
    return static_cast<std::uint8_t>(word >> 8U);
}

constexpr std::uint8_t low(std::uint16_t word)
{
    return static_cast<std::uint8_t>(word);
}

} // namespace

DosOutcome DosService::serve(std::uint32_t interrupt)
{
    // Returns before any stack use, register scrambling or counting, which belong to interrupt 21h
    // alone.
    if (interrupt == dos::end_interrupt) {
        trace_call("%s", "int20\n");
        errors_.finish();
        return DosOutcome::ended(0);
    }
    if (interrupt != dos::dos_interrupt) {
        return DosOutcome::failed("interrupt " + hex(interrupt, 2) + "h at " + where(engine_) +
                                  " is not served");
    }
    // Comes before the function is served, so that the registers saved are the caller's and not
    // the answer. It also means that data the caller keeps just below SP is already overwritten
    // when functions 09h and 40h read it.
    if (auto failure = use_callers_stack()) {
        return DosOutcome::failed(std::move(*failure));
    }
    const auto function = high(read_register(engine_, UC_X86_REG_AX));
    // On DOS 1 this also covers 4Ch: the call returns with AL 0 and the program runs on, so it has
    // to end through interrupt 20h. 2Bh and 2Dh are below the limit and are served as usual.
    DosOutcome outcome = model_.is_dos_1() && function > dos::last_of_dos_1 ? unknown_to_dos_1(function)
                                                                            : serve_function(function);
    // Done after the answer is in place, and skipped when the run is over. calls_ goes up
    // afterwards, so each call that gets this far passes a different count.
    if (!outcome.exit_status && !outcome.failure && model_.scrambles_registers) {
        if (const uc_err error = scramble_upper_halves(engine_, calls_); error != UC_ERR_OK) {
            outcome.failure = std::string{"the registers cannot be changed: "} + uc_strerror(error);
        }
    }
    ++calls_;
    return outcome;
}

// What DOS writes below SP before it takes a stack of its own: the
// interrupt's frame (FLAGS, CS and the return IP), then the registers it
// saves, ES first and AX last; below those, as much junk as the model asks.
std::optional<std::string> DosService::use_callers_stack()
{
    const std::uint16_t stack_pointer = read_register(engine_, UC_X86_REG_SP);
    // Keeps the subtraction below from wrapping. With 24 bytes, SP=0018h just fits and gives
    // offset 0, while SP=0010h fails.
    if (model_.stack_use > stack_pointer) {
        return "at " + where(engine_) + ": DOS's " + std::to_string(model_.stack_use) +
               " bytes below SP=" + hex(stack_pointer, 4) + "h run past the segment's start";
    }
    // For example, SP=FFFEh less 24 is FFE6h, the offset in the trace line. With a stack use of 0
    // it is SP itself.
    const auto lowest = static_cast<std::uint16_t>(stack_pointer - model_.stack_use);
    if (trace_lines_.stack) {
        trace_.write(format_trace_line("stack %04X\n", unsigned{lowest}));
    }
    // In the order they are pushed, so the first lies highest in memory.
    constexpr std::array saved{UC_X86_REG_FLAGS, UC_X86_REG_CS, UC_X86_REG_IP, UC_X86_REG_ES,
                               UC_X86_REG_DS,    UC_X86_REG_BP, UC_X86_REG_DI, UC_X86_REG_SI,
                               UC_X86_REG_DX,    UC_X86_REG_CX, UC_X86_REG_BX, UC_X86_REG_AX};
    // The frame as it lies in memory, its last word (FLAGS) just below SP.
    std::array<std::uint8_t, 2 * saved.size()> frame{};
    for (std::size_t word = 0; word < saved.size(); ++word) {
        const std::uint16_t value = read_register(engine_, saved[word]);
        // FLAGS, word 0, goes to byte 24 - 2 = 22 and AX, word 11, to byte 0; the low byte comes
        // first, as the processor stores words.
        const std::size_t at = frame.size() - 2 * (word + 1);
        frame[at] = low(value);
        frame[at + 1] = high(value);
    }
    std::vector<std::uint8_t> written(model_.stack_use, dos_stack_junk);
    // Keeps the top end of the frame when fewer bytes are asked for than it has: 6 bytes hold just
    // IP, CS and FLAGS. With 40 bytes, 16 of junk lie below the whole frame.
    const std::size_t kept = std::min(written.size(), frame.size());
    std::copy(frame.end() - static_cast<std::ptrdiff_t>(kept), frame.end(),
              written.end() - static_cast<std::ptrdiff_t>(kept));
    // Code that ran there before is translated again, should it run again.
    const std::uint64_t first = (std::uint64_t{read_register(engine_, UC_X86_REG_SS)} << 4U) + lowest;
    uc_err error = uc_mem_write(engine_, first, written.data(), written.size());
    if (error == UC_ERR_OK && !written.empty()) {
        error = uc_ctl_remove_cache(engine_, first, first + written.size());
    }
    if (error != UC_ERR_OK) {
        return "at " + where(engine_) + ": DOS's stack below SP=" + hex(stack_pointer, 4) +
               "h cannot be written: " + uc_strerror(error);
    }
    return std::nullopt;
}

// Serves one function by its number. A number without a case stops the run with a message, so that
// a call this DOS does not know cannot pass unnoticed.
DosOutcome DosService::serve_function(std::uint8_t function)
{
    const std::uint16_t ax = read_register(engine_, UC_X86_REG_AX);
    switch (function) {
    case dos::write_character: {
        const std::uint16_t dx = read_register(engine_, UC_X86_REG_DX);
        trace_call("int21 02 dl=%02X\n", unsigned{low(dx)});
        dos_.write_character(static_cast<char>(low(dx)));
        return {};
    }
    case dos::write_string:
        return write_string();
    case dos::set_date:
        set_date();
        return {};
    case dos::set_time:
        set_time();
        return {};
    case dos::get_version: {
        // The major version goes in AL and leaves AH 0, so version 5 answers AX=0005h.
        const auto version = static_cast<std::uint16_t>(model_.major_version); // minor 0
        write_register(engine_, UC_X86_REG_AX, version);
        write_register(engine_, UC_X86_REG_BX, 0);
        write_register(engine_, UC_X86_REG_CX, 0);
        trace_call("int21 30 -> ax=%04X bx=0000 cx=0000\n", unsigned{version});
        return {};
    }
    case dos::write_handle:
        return write_handle();
    case dos::terminate:
        trace_call("int21 4C al=%02X\n", unsigned{low(ax)});
        // Both ways of ending, here and interrupt 20h, finish errors_ before the outcome is
        // returned.
        errors_.finish();
        return DosOutcome::ended(low(ax));
    default:
        return DosOutcome::failed("interrupt 21h function " + hex(function, 2) + "h at " + where(engine_) +
                                  " is not served");
    }
}

// Changes AL and keeps AH: AX=4C01h comes back as 4C00h. The trace shows AX as it was before the
// answer.
DosOutcome DosService::unknown_to_dos_1(std::uint8_t function)
{
    const std::uint16_t ax = read_register(engine_, UC_X86_REG_AX);
    trace_call("int21 %02X ax=%04X bx=%04X cx=%04X dx=%04X -> al=00\n", unsigned{function}, unsigned{ax},
               unsigned{read_register(engine_, UC_X86_REG_BX)},
               unsigned{read_register(engine_, UC_X86_REG_CX)},
               unsigned{read_register(engine_, UC_X86_REG_DX)});
    answer_in_al(0);
    return {};
}

void DosService::set_date()
{
    const std::uint16_t cx = read_register(engine_, UC_X86_REG_CX);
    const std::uint16_t dx = read_register(engine_, UC_X86_REG_DX);
    std::uint8_t answer = dos_refused;
    // A refusal never reaches dos_, so the clock stays as it was and the trace line for the
    // attempt is written here. Otherwise CX is the year and DX splits into month and day: DX=0C1Fh
    // is month 12, day 31.
    if (model_.refuses_date) {
        trace_.write(set_date_line(cx, high(dx), low(dx), answer));
    } else {
        answer = dos_.set_date(cx, high(dx), low(dx));
    }
    answer_in_al(answer);
    trace_call("int21 2B cx=%04X dx=%04X -> al=%02X\n", unsigned{cx}, unsigned{dx}, unsigned{answer});
}

void DosService::set_time()
{
    const std::uint16_t cx = read_register(engine_, UC_X86_REG_CX);
    const std::uint16_t dx = read_register(engine_, UC_X86_REG_DX);
    std::uint8_t answer = dos_refused;
    // Refused in the same way as a date. Each register holds two values: CX=173Bh is 23 hours and
    // 59 minutes, DX=3B63h is 59 seconds and 99 hundredths.
    if (model_.refuses_time) {
        trace_.write(set_time_line(high(cx), low(cx), high(dx), low(dx), answer));
    } else {
        answer = dos_.set_time(high(cx), low(cx), high(dx), low(dx));
    }
    answer_in_al(answer);
    trace_call("int21 2D cx=%04X dx=%04X -> al=%02X\n", unsigned{cx}, unsigned{dx}, unsigned{answer});
}

DosOutcome DosService::write_string()
{
    const std::uint16_t offset = read_register(engine_, UC_X86_REG_DX);
    trace_call("int21 09 dx=%04X\n", unsigned{offset});
    std::string text;
    while (text.find(dos_string_end) == std::string::npos) {
        // Stops the search at the end of the segment instead of wrapping to its start. From offset
        // FF80h the first chunk is cut to 128 bytes; if it holds no end mark, nothing is left and
        // the call fails. While something is left, offset plus text size is below 10000h, so the
        // cast to 16 bits below loses nothing.
        const std::size_t left_in_segment = segment_size - offset - text.size();
        if (left_in_segment == 0) {
            return DosOutcome::failed("the string for function 09h at " + hex(offset, 4) +
                                      "h has no '$' in the segment");
        }
        std::string chunk;
        if (auto failure = read_data(static_cast<std::uint16_t>(offset + text.size()),
                                     std::min(string_chunk, left_in_segment), chunk)) {
            return DosOutcome::failed(std::move(*failure));
        }
        text += chunk;
    }
    dos_.write_string(text);
    return {};
}

// The handle, the range and the memory are checked before the first byte goes out, so a call that
// fails writes nothing.
DosOutcome DosService::write_handle()
{
    const std::uint16_t handle = read_register(engine_, UC_X86_REG_BX);
    const std::uint16_t count = read_register(engine_, UC_X86_REG_CX);
    const std::uint16_t offset = read_register(engine_, UC_X86_REG_DX);
    if (handle != dos::standard_output && handle != dos::standard_error) {
        return DosOutcome::failed("interrupt 21h function 40h on handle " + std::to_string(handle) + " at " +
                                  where(engine_) + " is not served");
    }
    // Added as size_t, since a 16-bit sum would wrap: FFF0h + 20h is 10010h and fails, while FFF0h
    // + 10h ends exactly at the segment's end and passes.
    if (std::size_t{offset} + count > segment_size) {
        return DosOutcome::failed("function 40h's " + std::to_string(count) + " bytes at " + hex(offset, 4) +
                                  "h run past the segment");
    }
    std::string bytes;
    if (auto failure = read_data(offset, count, bytes)) {
        return DosOutcome::failed(std::move(*failure));
    }
    if (handle == dos::standard_output) {
        // Goes the same way as function 02h, byte by byte, so '$' has no special meaning here.
        for (const char byte : bytes) {
            dos_.write_character(byte);
        }
    } else {
        errors_.write(bytes);
    }
    write_register(engine_, UC_X86_REG_AX, count);
    const std::uint16_t flags = read_register(engine_, UC_X86_REG_FLAGS);
    // Clears carry in the engine's own FLAGS and leaves the other bits alone. The copy that
    // use_callers_stack put below SP keeps the old value.
    write_register(engine_, UC_X86_REG_FLAGS, static_cast<std::uint16_t>(flags & ~carry_flag));
    trace_call("int21 40 bx=%04X cx=%04X dx=%04X -> ax=%04X\n", unsigned{handle}, unsigned{count},
               unsigned{offset}, unsigned{count});
    return {};
}

// DS:offset, read from the segment DS names.
std::optional<std::string> DosService::read_data(std::uint16_t offset, std::size_t count, std::string& bytes)
{
    // DS=1000h with offset 0150h gives 10150h. The result is an error text, so an empty optional
    // means that `bytes` was filled; on failure the callers drop it.
    const std::uint64_t address = (std::uint64_t{read_register(engine_, UC_X86_REG_DS)} << 4U) + offset;
    bytes.assign(count, '\0');
    if (uc_mem_read(engine_, address, bytes.data(), count) != UC_ERR_OK) {
        return "at " + where(engine_) + ": memory at linear address " +
               hex(static_cast<unsigned>(address), 5) + "h, outside the program's memory";
    }
    return std::nullopt;
}

// Keeps AH, which still holds the function number: AX=2B00h answered with FFh becomes 2BFFh.
void DosService::answer_in_al(std::uint8_t answer)
{
    const std::uint16_t ax = read_register(engine_, UC_X86_REG_AX);
    write_register(engine_, UC_X86_REG_AX, static_cast<std::uint16_t>((ax & 0xFF00U) | answer));
}

} // namespace kestimar
