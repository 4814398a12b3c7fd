/*
 * Turns port accesses, clock settings and refused calls into single text lines, and sends each to
 * a descriptor, a store or nowhere. open_trace picks the sink from the tool's options. The line
 * functions format one event into a TraceLine returned by value, which the caller hands to
 * TraceSink::write; TracingBus does so for port accesses.
 */
#include "edge/trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "host/journal.hpp"
#include "host/standard_error.hpp"

namespace kestimar {

// The journal question is answered once here, so write need not repeat it for each line. The sink
// has no destructor that closes the descriptor, and copies share it.
TraceSink::TraceSink(int fd) : fd_(fd), journal_(is_journal_stream(fd)) {}

void TraceSink::write(const TraceLine& line) const
{
    // A sink built on a store keeps fd_ at -1, so the store has to be served before any write to a
    // descriptor.
    if (store_ != nullptr) {
        store_->keep(line.text());
        return;
    }
    if (!on()) {
        return;
    }
    if (!journal_) {
        [[maybe_unused]] const auto written = ::write(fd_, line.characters.data(), line.length);
        return;
    }
    // Prefix and line in one write, as every line goes.
    const std::string_view prefix = journal_prefix(Priority::debug);
    // Three more bytes hold the "<7>" prefix: a line has at most 79 characters, so 82 of the 83
    // bytes are used at most.
    std::array<char, std::tuple_size_v<decltype(line.characters)> + 3> prefixed{};
    prefix.copy(prefixed.data(), prefix.size());
    line.text().copy(prefixed.data() + prefix.size(), line.length);
    [[maybe_unused]] const auto written = ::write(fd_, prefixed.data(), prefix.size() + line.length);
}

std::optional<TraceSink> open_trace(std::string_view program, bool trace, const char* trace_file)
{
    // A file name wins over the trace flag; with neither, the default sink is off.
    if (trace_file == nullptr) {
        return trace ? TraceSink{STDERR_FILENO} : TraceSink{};
    }
    constexpr mode_t readable_by_all = 0644;
    const int fd = ::open(trace_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, readable_by_all);
    if (fd < 0) {
        write_error_line(program, std::string{"cannot open the trace file '"} + trace_file + "'", errno);
        return std::nullopt;
    }
    return TraceSink{fd};
}

TraceLine port_in_line(std::uint16_t port, std::uint8_t value)
{
    return format_trace_line("in 0x%03X 0x%02X\n", unsigned{port}, unsigned{value});
}

TraceLine port_out_line(std::uint16_t port, std::uint8_t value)
{
    return format_trace_line("out 0x%03X 0x%02X\n", unsigned{port}, unsigned{value});
}

TraceLine set_date_line(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t answer)
{
    return format_trace_line("set-date %u %u %u 0x%02X\n", unsigned{year}, unsigned{month}, unsigned{day},
                             unsigned{answer});
}

TraceLine set_time_line(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                        std::uint8_t hundredths, std::uint8_t answer)
{
    return format_trace_line("set-time %u %u %u %u 0x%02X\n", unsigned{hours}, unsigned{minutes},
                             unsigned{seconds}, unsigned{hundredths}, unsigned{answer});
}

TraceLine clock_set_line(std::int64_t seconds, std::uint32_t nanoseconds)
{
    // The fraction is padded to nine digits, so 5 nanoseconds print as ".000000005".
    return format_trace_line("clock-set %lld.%09lu\n", static_cast<long long>(seconds),
                             static_cast<unsigned long>(nanoseconds));
}

TraceLine refused_line(std::string_view call, int error)
{
    // The name is null for an unknown error number, which %s must not be given.
    const char* name = ::strerrorname_np(error);
    return format_trace_line("refused %.*s %s\n", static_cast<int>(call.size()), call.data(),
                             name != nullptr ? name : "an unknown error");
}

} // namespace kestimar
