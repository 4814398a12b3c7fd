#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <string>

// Reading and writing the emulated processor's registers, for the parts of
// kestimar-com that serve the program.
namespace kestimar {

[[nodiscard]] std::uint16_t read_register(uc_engine* engine, int which);
uc_err write_register(uc_engine* engine, int which, std::uint16_t value);
[[nodiscard]] std::uint32_t read_register32(uc_engine* engine, int which);
uc_err write_register32(uc_engine* engine, int which, std::uint32_t value);

// Upper case, zero-padded to `digits`: "2C0", "0A24".
[[nodiscard]] std::string hex(unsigned value, int digits);

// CS:IP of the instruction being run, for messages: "1000:0105".
[[nodiscard]] std::string where(uc_engine* engine);

} // namespace kestimar
