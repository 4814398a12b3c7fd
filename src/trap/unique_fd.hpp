#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kestimar {

// A file descriptor the trap owns: closed when its owner ends, handed on by
// move. Closing keeps errno, so that an error being reported survives it.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool is_open() const noexcept { return fd_ >= 0; }

    // The descriptor, no longer closed here.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the descriptor held, if any, and holds fd instead.
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0) {
            const int kept_errno = errno;
            ::close(fd_);
            errno = kept_errno;
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

} // namespace kestimar
