/*
 * Tells whether a byte range is executable from a cached list of a process's executable mappings,
 * filled at first need and kept until forget(). The cache does not record whose mappings it holds,
 * so one object must serve one child.
 */
#include "trap/loop/executable_memory.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

namespace kestimar {

bool ExecutableMemory::holds(pid_t child, std::uint64_t start, std::size_t length)
{
    if (!known_) {
        read(child);
    }
    const auto inside = [this](std::uint64_t address) {
        return std::ranges::any_of(ranges_, [address](const auto& range) {
            return address >= range.first && address < range.second;
        });
    };
    // The two ends are enough for an instruction of at most 15 bytes: mappings are whole pages, so
    // no gap fits between them.
    return length > 0 && inside(start) && inside(start + length - 1);
}

// Lines of the form "FROM-TO PERMISSIONS ...", addresses in hex.
void ExecutableMemory::read(pid_t child)
{
    ranges_.clear();
    std::ifstream maps{"/proc/" + std::to_string(child) + "/maps"};
    // When the file cannot be opened, holds() answers false and the next call tries again.
    known_ = maps.is_open();
    for (std::string line; std::getline(maps, line);) {
        const auto dash = line.find('-');
        const auto space = line.find(' ');
        constexpr std::size_t execute_column = 3; // "rwxp"
        if (dash == std::string::npos || space == std::string::npos || space < dash ||
            line.size() <= space + execute_column) {
            continue;
        }
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        constexpr int hexadecimal = 16;
        std::from_chars(line.data(), line.data() + dash, from, hexadecimal);
        std::from_chars(line.data() + dash + 1, line.data() + space, to, hexadecimal);
        // In "00400000-00401000 r-xp" the space is at 17 and the x at 20.
        if (line[space + execute_column] == 'x') {
            ranges_.emplace_back(from, to);
        }
    }
}

} // namespace kestimar
