/*
 * Repeats write on what remains of the text, so partial writes and calls interrupted by a signal
 * lose nothing.
 */
#include "host/write_all.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace kestimar {

int write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 would leave the text as it was and the loop without end.
        if (written <= 0) {
            return written < 0 ? errno : EIO;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

} // namespace kestimar
