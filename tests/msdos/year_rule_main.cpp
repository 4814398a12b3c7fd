#include "simulated_card_main.hpp"

// KESTYEAR.COM: a working card in 2027, 10-02-27 12:34:56, whose year reads as 1927.
extern "C" [[noreturn]] void kestimar_main(std::uint8_t dos_major_version)
{
    kestimar::testing::run_on_simulated_card(dos_major_version,
                                             {{{1, 0}, {0, 2}, {2, 7}, {5, 6}, {3, 4}, {1, 2}}});
}
