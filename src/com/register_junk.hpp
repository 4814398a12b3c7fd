#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>

// What a hostile DOS leaves in the registers it promises nothing about.
namespace kestimar {

// Gives the upper halves of EAX, EBX, ECX, EDX, ESI, EDI, EBP and ESP, and
// FS and GS, new values; `call` makes them differ from one call to the next.
// The 16-bit registers stay as they are.
uc_err scramble_upper_halves(uc_engine* engine, std::uint32_t call);

// Junk in every register that DOS does not set for a .COM program: all of
// EBX, ECX, EDX, ESI, EDI and EBP, the upper halves of EAX and ESP, FS, GS
// and the flags (the direction flag set among them).
uc_err junk_in_start_registers(uc_engine* engine);

} // namespace kestimar
