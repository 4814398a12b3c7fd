#include "host/standard_error.hpp"

#include <unistd.h>

#include <array>
#include <cstring>

namespace kestimar {

namespace {

class LineBuffer {
public:
    void append(std::string_view text)
    {
        const std::size_t room = buffer_.size() - 1 - used_; // one byte kept for the newline
        const std::size_t taken = text.size() < room ? text.size() : room;
        std::memcpy(buffer_.data() + used_, text.data(), taken);
        used_ += taken;
    }
    void write_line()
    {
        buffer_[used_++] = '\n';
        // Nothing sensible remains to be done when standard error itself fails.
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, buffer_.data(), used_);
    }

private:
    std::array<char, 512> buffer_{};
    std::size_t used_ = 0;
};

} // namespace

void write_error_line(std::string_view program, std::string_view message)
{
    LineBuffer line;
    line.append(program);
    line.append(": ");
    line.append(message);
    line.write_line();
}

void write_error_line(std::string_view program, std::string_view message, int errno_value)
{
    LineBuffer line;
    line.append(program);
    line.append(": ");
    line.append(message);
    line.append(": ");
    line.append(std::strerror(errno_value));
    line.write_line();
}

} // namespace kestimar
