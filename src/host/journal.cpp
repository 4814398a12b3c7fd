/*
 * Tells whether a descriptor is the journal's stream, by comparing its device and inode with
 * JOURNAL_STREAM, and gives the prefix for each priority.
 */
#include "host/journal.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace kestimar {

bool is_journal_stream(int fd)
{
    const char* named = std::getenv("JOURNAL_STREAM");
    if (named == nullptr) {
        return false;
    }
    const std::string_view text{named};
    unsigned long long device = 0;
    unsigned long long inode = 0;
    const char* end = text.data() + text.size();
    const auto [colon, device_error] = std::from_chars(text.data(), end, device);
    // The end is tested before the colon is read, as the number may run to the end of the text.
    if (device_error != std::errc{} || colon == end || *colon != ':') {
        return false;
    }
    const auto [after, inode_error] = std::from_chars(colon + 1, end, inode);
    struct stat status {};
    // Trailing characters disqualify the value: "8:1234x" is no match. fstat comes before the
    // comparisons because they read what it fills in.
    return inode_error == std::errc{} && after == end && ::fstat(fd, &status) == 0 &&
           status.st_dev == device && status.st_ino == inode;
}

std::string_view journal_prefix(Priority priority)
{
    switch (priority) {
    case Priority::error:
        return "<3>";
    case Priority::warning:
        return "<4>";
    case Priority::info:
        return "<6>";
    case Priority::debug:
        break;
    }
    return "<7>";
}

} // namespace kestimar
