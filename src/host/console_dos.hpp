#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dos/dos_services.hpp"
#include "run/run_observer.hpp"

namespace kestimar {

// The output half of DOS on a Linux process: the report goes to file
// descriptor 1 as bytes, untranslated (CR LF stay CR LF), complaints to
// standard error. The report is kept in a fixed buffer and written when the
// run ends, so a failed write is found and reported rather than lost.
// Written to the journal, each of the report's lines starts with its
// priority and loses its CR, which the journal would keep as a byte.
//
// As the run's observer it tells, on standard error, what the run found,
// when asked to (--verbose), and at the end, after the report, that the
// year rule left the date as it was. Back ends derive from it and supply
// the clock.
class ConsoleDos : public DosServices, public RunObserver {
public:
    explicit ConsoleDos(std::string_view program_name, int output_fd = 1, bool verbose = false);

    void write_character(char character) final;
    void write_string(std::string_view dollar_terminated) final;
    [[nodiscard]] int terminate(int exit_status, std::string_view complaint) final;

    void card_located(std::uint16_t base) final;
    void layout_detected(std::uint16_t layout_selector) final;
    void clock_held(int hold_requests) final;
    void clock_read(const ClockReading& reading) final;
    void clock_updated(const ClockUpdate& update) final;

protected:
    [[nodiscard]] std::string_view program_name() const { return program_name_; }
    // Lets a back end add its own complaints, and raise the exit status, at the end of the run.
    [[nodiscard]] virtual int finish_clock(int exit_status) { return exit_status; }
    // False where nothing is set (kestimar --show): the lines then say what a run would set.
    [[nodiscard]] virtual bool sets_clock() const { return true; }

private:
    void put(char character);
    void flush();

    std::string_view program_name_;
    int output_fd_;
    bool verbose_;
    bool journal_;
    bool at_line_start_ = true;
    int output_errno_ = 0;
    std::array<char, 256> pending_{};
    std::size_t pending_size_ = 0;
    // What the verbose lines gather for the line that gives the simulator the same card.
    std::uint16_t base_ = 0;
    std::uint16_t layout_selector_ = 0;
    int hold_requests_ = 0;
    std::optional<std::uint16_t> year_left_; // the year the year rule refused
};

} // namespace kestimar
