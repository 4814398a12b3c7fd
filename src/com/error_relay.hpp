#pragma once

#include <string>
#include <string_view>

namespace kestimar {

// The program's handle 2 on kestimar-com's standard error. Alone there, it
// goes through byte for byte. Where the trace shares standard error, each
// line of it goes out whole and after "handle 2: ", so that nothing the
// program writes can pass for a trace line or for kestimar-com's own, nor
// break into one.
class ErrorRelay {
public:
    explicit ErrorRelay(bool beside_trace) : beside_trace_(beside_trace) {}

    void write(std::string_view bytes);
    // Ends a line the program left open, when the run ends.
    void finish();

private:
    bool beside_trace_;
    std::string line_;
};

inline constexpr std::string_view relayed_line_start = "handle 2: ";

} // namespace kestimar
