/*
 * Holds the port ranges that permission is requested for against the card's two blocks of ports,
 * then checks that the refusal message spells out those same ranges, so the table and the text
 * cannot drift apart.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>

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
    // The card answers at sixteen ports from 0x2C0 or from 0x340.
    std::set<unsigned> card;
    for (const unsigned base : {0x2C0U, 0x340U}) {
        for (unsigned port = base; port <= base + 0xFU; ++port) {
            card.insert(port);
        }
    }
    // Comparing whole sets fails both on a port left out and on one requested beyond the card's
    // 32.
    EXPECT_EQ(requested, card);
}

TEST(CardPorts, RefusalNamesEachRangeAsItIsRequested)
{
    for (const PortRange& range : card_port_ranges) {
        std::array<char, 16> text{};
        // The end shown is inclusive, hence the -1: sixteen ports from 0x2C0 read 0x2C0-0x2CF.
        ASSERT_GT(std::snprintf(text.data(), text.size(), "0x%03X-0x%03X", unsigned{range.first},
                                unsigned{range.first} + range.count - 1),
                  0);
        EXPECT_NE(card_ports_refused_message.find(text.data()), std::string_view::npos) << text.data();
    }
}

} // namespace
} // namespace kestimar
