#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "com/dos_model.hpp"
#include "com/error_relay.hpp"
#include "edge/trace.hpp"
#include "sim/sim_dos.hpp"

namespace kestimar {

// What became of one software interrupt.
struct DosOutcome {
    std::optional<int> exit_status;     // the program ended, with this status
    std::optional<std::string> failure; // the call could not be served: why, in one line

    static DosOutcome ended(int status) { return {status, std::nullopt}; }
    static DosOutcome failed(std::string why) { return {std::nullopt, std::move(why)}; }
};

// The trace's own lines for DOS: one for every call, and one for what DOS
// wrote over on the caller's stack.
struct DosTraceLines {
    bool calls = false;
    bool stack = false;
};

// DOS as kestimar-com serves it, through interrupts 21h and 20h, on the
// registers and memory of the engine, and as the model says: standard output
// and the clock through the simulated DOS, handle 2 through the relay. With
// trace_lines.calls, each call is a line of the trace of its own ("int21
// ..."); with trace_lines.stack, each interrupt 21h call's use of the
// caller's stack too ("stack ...").
class DosService {
public:
    DosService(uc_engine* engine, const DosModel& model, SimDos& dos, ErrorRelay& errors, TraceSink trace,
               DosTraceLines trace_lines)
        : engine_(engine), model_(model), dos_(dos), errors_(errors), trace_(trace), trace_lines_(trace_lines)
    {
    }

    [[nodiscard]] DosOutcome serve(std::uint32_t interrupt);

private:
    std::optional<std::string> use_callers_stack();
    DosOutcome serve_function(std::uint8_t function);
    DosOutcome unknown_to_dos_1(std::uint8_t function);
    void set_date();
    void set_time();
    DosOutcome write_string();
    DosOutcome write_handle();
    std::optional<std::string> read_data(std::uint16_t offset, std::size_t count, std::string& bytes);
    void answer_in_al(std::uint8_t answer);
    // The line is formatted only for a trace that shows the calls.
    template <typename... Values> void trace_call(const char* format, Values... values) const
    {
        if (trace_lines_.calls) {
            trace_.write(format_trace_line(format, values...));
        }
    }

    uc_engine* engine_;
    const DosModel& model_;
    SimDos& dos_;
    ErrorRelay& errors_;
    TraceSink trace_;
    DosTraceLines trace_lines_;
    std::uint32_t calls_ = 0;
};

} // namespace kestimar
