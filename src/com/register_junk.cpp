#include "com/register_junk.hpp"

#include <array>

#include "com/engine_registers.hpp"

namespace kestimar {

namespace {

constexpr std::array<int, 8> extended_registers{
    UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
    UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP,
};
constexpr std::uint32_t low_half = 0x0000FFFFU;

// A different word for each register and call, never 0: what a DOS that
// uses the 32-bit registers for its own ends might leave.
constexpr std::uint16_t junk_word(std::uint32_t call, std::size_t index)
{
    const std::uint32_t mixed = (call + 1U) * 0x9E37U + static_cast<std::uint32_t>(index) * 0x7F4AU;
    return static_cast<std::uint16_t>((mixed ^ (mixed >> 7U)) | 0x8001U);
}

uc_err set_upper_half(uc_engine* engine, int which, std::uint16_t upper)
{
    const std::uint32_t low = read_register32(engine, which) & low_half;
    return write_register32(engine, which, std::uint32_t{upper} << 16U | low);
}

} // namespace

uc_err scramble_upper_halves(uc_engine* engine, std::uint32_t call)
{
    uc_err error = UC_ERR_OK;
    for (std::size_t index = 0; index < extended_registers.size() && error == UC_ERR_OK; ++index) {
        error = set_upper_half(engine, extended_registers[index], junk_word(call, index));
    }
    if (error == UC_ERR_OK) {
        error = write_register(engine, UC_X86_REG_FS, junk_word(call, extended_registers.size()));
    }
    if (error == UC_ERR_OK) {
        error = write_register(engine, UC_X86_REG_GS, junk_word(call, extended_registers.size() + 1));
    }
    return error;
}

uc_err junk_in_start_registers(uc_engine* engine)
{
    constexpr std::uint32_t start = 0xFFFF;
    uc_err error = scramble_upper_halves(engine, start);
    for (const int whole :
         {UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DX, UC_X86_REG_SI, UC_X86_REG_DI, UC_X86_REG_BP}) {
        if (error == UC_ERR_OK) {
            error = write_register(engine, whole, junk_word(start + 1, static_cast<std::size_t>(whole)));
        }
    }
    // Carry, parity, adjust, zero, sign, direction and overflow set; bit 1 is
    // always set, and interrupts stay enabled as DOS leaves them.
    constexpr std::uint16_t junk_flags = 0x0ED7;
    if (error == UC_ERR_OK) {
        error = write_register(engine, UC_X86_REG_FLAGS, junk_flags);
    }
    return error;
}

} // namespace kestimar
