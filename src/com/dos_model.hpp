#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestimar {

// The DOS that kestimar-com gives a program, from the ordinary to the
// hostile: each field a way in which a real DOS may differ from the kindest
// one without breaking a promise it made.
struct DosModel {
    // What function 30h answers in AL; below 2, DOS 1, which has no function
    // above 2Eh and answers each of them (30h, 40h and 4Ch among them) by
    // setting AL to 0 and doing nothing else.
    std::uint8_t major_version = 5;
    // 2Bh and 2Dh answer FFh whatever they are given, and the clock stays.
    bool refuses_date = false;
    bool refuses_time = false;
    // After every interrupt 21h call the upper halves of EAX, EBX, ECX, EDX,
    // ESI, EDI, EBP and ESP, and FS and GS, hold something new.
    bool scrambles_registers = false;
    // At the start every register that DOS does not set for a .COM (all but
    // CS, DS, ES, SS, IP, SP and AX) holds junk, the direction flag is set,
    // and the memory above the file holds junk too.
    bool junk_at_start = false;
    // The bytes of its segment DOS gives the program, a multiple of 16: the
    // prefix's word at offset 2 names their end, SP starts 2 below the top of
    // them, and nothing above them is there.
    std::size_t memory = 0x10000;
    // SP at the start, when not 2 below the top of `memory`: odd, as MS-DOS
    // 2.0 gives it (the memory less 257), or past the memory given, as a DOS
    // that starts every .COM at FFFEh does; the segment is then there up to
    // the stack's word.
    std::optional<std::uint16_t> start_sp;
    // The bytes below SP that DOS writes over at each interrupt 21h call, on
    // the caller's own stack before it takes one of its own: as MS-DOS, the
    // interrupt's frame (FLAGS, CS, IP) and the nine registers it saves.
    std::size_t stack_use = 24;

    [[nodiscard]] constexpr bool is_dos_1() const { return major_version < 2; }
};

} // namespace kestimar
