/*
 * Holds the port ranges the program requests against the ports in the card's tables. One check
 * expands both sides to sets of single ports, so a missing port fails as surely as a needless one.
 * The other looks for each range, as text, in the refusal message.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>

#include "card/port_map.hpp"
#include "pc/card_ports.hpp"

namespace kestimar {
namespace {

TEST(CardPorts, PermissionCoversBothPortTablesAndNothingElse)
{
    std::set<unsigned> requested;
    for (const PortRange& range : card_port_ranges) {
        for (unsigned port = range.first; port < unsigned{range.first} + range.count; ++port) {
            requested.insert(port);
        }
    }
    std::set<unsigned> used;
    for (const std::uint16_t base : {first_base_port, second_base_port}) {
        for (const std::uint16_t port : port_table_at(base)) {
            used.insert(port);
        }
    }
    EXPECT_EQ(requested, used);
}

TEST(CardPorts, RefusalNamesEachRangeAsItIsRequested)
{
    for (const PortRange& range : card_port_ranges) {
        // Two four-digit ports take 13 characters and a terminator, so 16 bytes suffice. The upper
        // figure is the last port: 8 ports from 0x340 read 0x340-0x347.
        std::array<char, 16> text{};
        ASSERT_GT(std::snprintf(text.data(), text.size(), "0x%03X-0x%03X", unsigned{range.first},
                                unsigned{range.first} + range.count - 1),
                  0);
        EXPECT_NE(card_ports_refused_message.find(text.data()), std::string_view::npos) << text.data();
    }
}

} // namespace
} // namespace kestimar
