#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Which of the command's memory is executable, from /proc/PID/maps: a port
// fault is carried out only at an instruction the processor could fetch.
// Read again after any system call of the command's, the only way its
// mappings change while nothing else runs in its sandbox.
namespace kestimar {

class ExecutableMemory {
public:
    // After a system call: the mappings are read again when next needed.
    void forget() { known_ = false; }

    // Whether all of the bytes from start on are in executable mappings.
    [[nodiscard]] bool holds(pid_t child, std::uint64_t start, std::size_t length);

private:
    void read(pid_t child);

    bool known_ = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_; // [from, to)
};

} // namespace kestimar
