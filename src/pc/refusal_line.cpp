#include "pc/refusal_line.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include "host/standard_error.hpp"

namespace kestimar {

namespace {

// A line put together without allocating: the refusal may come at the end
// of a run, which allocates nothing.
class LineText {
public:
    void append(std::string_view text)
    {
        const std::size_t room = text_.size() - used_;
        const std::size_t taken = text.size() < room ? text.size() : room;
        std::memcpy(text_.data() + used_, text.data(), taken);
        used_ += taken;
    }
    [[nodiscard]] std::string_view view() const { return {text_.data(), used_}; }

private:
    std::array<char, 256> text_{};
    std::size_t used_ = 0;
};

} // namespace

void write_refusal_line(std::string_view program, std::string_view what, int errno_value)
{
    LineText line;
    line.append(what);
    line.append(": ");
    line.append(std::strerror(errno_value));
    if (errno_value == EPERM) {
        line.append(" (run as root)");
    }
    write_error_line(program, line.view());
}

} // namespace kestimar
