#include "simulated_card_main.hpp"

// KESTBAD.COM: a faulty card, 00-45-87 25:61:61, whose date and time DOS refuses.
extern "C" [[noreturn]] void kestimar_main(std::uint8_t dos_major_version)
{
    kestimar::testing::run_on_simulated_card(dos_major_version,
                                             {{{0, 0}, {4, 5}, {8, 7}, {6, 1}, {6, 1}, {2, 5}}});
}
