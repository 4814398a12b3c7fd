/*
 * Wraps the engine's register calls, which work through untyped pointers, in functions of fixed
 * width, and formats numbers and CS:IP for messages.
 */
#include "com/engine_registers.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kestimar {

std::uint16_t read_register(uc_engine* engine, int which)
{
    // `which` must name a 16-bit register, as the engine stores the register's own width. A failed
    // read leaves 0.
    std::uint16_t value = 0;
    uc_reg_read(engine, which, &value);
    return value;
}

uc_err write_register(uc_engine* engine, int which, std::uint16_t value)
{
    return uc_reg_write(engine, which, &value);
}

std::uint32_t read_register32(uc_engine* engine, int which)
{
    std::uint32_t value = 0;
    uc_reg_read(engine, which, &value);
    return value;
}

uc_err write_register32(uc_engine* engine, int which, std::uint32_t value)
{
    return uc_reg_write(engine, which, &value);
}

std::string hex(unsigned value, int digits)
{
    // `digits` is a minimum width and must stay below 16.
    std::array<char, 16> text{};
    const int length = std::snprintf(text.data(), text.size(), "%0*X", digits, value);
    return std::string(text.data(), static_cast<std::size_t>(std::max(length, 0)));
}

std::string where(uc_engine* engine)
{
    return hex(read_register(engine, UC_X86_REG_CS), 4) + ":" + hex(read_register(engine, UC_X86_REG_IP), 4);
}

} // namespace kestimar
