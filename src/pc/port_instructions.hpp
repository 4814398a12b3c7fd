#pragma once

#include "pc/port_access.hpp"

namespace kestimar {

// The processor's own in and out instructions, with ioperm for the card's
// two port ranges. x86 only.
extern const PortAccess port_instructions;

} // namespace kestimar
