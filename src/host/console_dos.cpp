/*
 * Gathers the report in a buffer for the output descriptor, and sends notes on the run to standard
 * error. Characters pass from write_character through put into the buffer, which flush empties
 * when it is full and when terminate runs. The observer calls store the base, the layout and the
 * hold count for the simulator line that clock_read writes, so they have to come before it. The
 * first write error is kept until terminate turns it into the failure status.
 */
#include "host/console_dos.hpp"

#include <csignal>

#include "card/card_access.hpp"
#include "host/journal.hpp"
#include "host/run_words.hpp"
#include "host/standard_error.hpp"
#include "host/write_all.hpp"
#include "run/exit_status.hpp"

namespace kestimar {

ConsoleDos::ConsoleDos(std::string_view program_name, int output_fd, bool verbose)
    : program_name_(program_name), output_fd_(output_fd), verbose_(verbose),
      journal_(is_journal_stream(output_fd))
{
    // A reader that has gone away is reported like any other failed write,
    // rather than killing the process silently. Ignoring SIGPIPE cannot fail.
    [[maybe_unused]] const auto previous_handler = std::signal(SIGPIPE, SIG_IGN);
}

void ConsoleDos::put(char character)
{
    // Emptying a full buffer first keeps the index below 256; a longer report therefore goes out
    // in several writes.
    if (pending_size_ == pending_.size()) {
        flush();
    }
    pending_[pending_size_++] = character;
}

void ConsoleDos::write_character(char character)
{
    if (!journal_) {
        put(character);
        return;
    }
    // The journal ends an entry at LF and keeps a CR as a byte of it.
    if (character == '\r') {
        // Returning here leaves at_line_start_ alone, so the LF of a CR LF still ends the line.
        return;
    }
    // An empty line gets a prefix too: a lone LF at a line's start goes out as "<6>" and LF.
    if (at_line_start_) {
        for (const char prefix_character : journal_prefix(Priority::info)) {
            put(prefix_character);
        }
    }
    put(character);
    at_line_start_ = character == '\n';
}

void ConsoleDos::write_string(std::string_view dollar_terminated)
{
    for (const char character : dos_string_text(dollar_terminated)) {
        write_character(character);
    }
}

void ConsoleDos::flush()
{
    // After one failed write nothing more is written and the first errno stays. The buffer is
    // emptied all the same, so put always has room.
    if (output_errno_ == 0) {
        output_errno_ = write_all(output_fd_, {pending_.data(), pending_size_});
    }
    pending_size_ = 0;
}

int ConsoleDos::terminate(int exit_status, std::string_view complaint)
{
    // The report first: what follows speaks of it.
    flush();
    if (year_left_) {
        write_line(program_name_, Priority::warning, {year_note(*year_left_, sets_clock()).text()});
    }
    if (!complaint.empty()) {
        write_error_line(program_name_, complaint);
    }
    if (output_errno_ != 0) {
        write_error_line(program_name_, "cannot write the report to standard output", output_errno_);
        // A lost report overrides the status passed in, and finish_clock, called last, sees the
        // changed value.
        exit_status = exit_failed;
    }
    return finish_clock(exit_status);
}

void ConsoleDos::card_located(std::uint16_t base)
{
    base_ = base;
    if (verbose_) {
        write_line(program_name_, Priority::info, {card_located_words(base).text()});
    }
}

void ConsoleDos::layout_detected(std::uint16_t layout_selector)
{
    // Stored even for an unknown layout, which gets no line of its own.
    layout_selector_ = layout_selector;
    if (verbose_ && layout_is_known(layout_selector)) {
        write_line(program_name_, Priority::info, {layout_words(layout_selector).text()});
    }
}

void ConsoleDos::clock_held(int hold_requests)
{
    hold_requests_ = hold_requests;
    if (verbose_) {
        write_line(program_name_, Priority::info, {clock_held_words(layout_selector_, hold_requests).text()});
    }
}

void ConsoleDos::clock_read(const ClockReading& reading)
{
    if (verbose_) {
        write_line(program_name_, Priority::info, {reading_words(reading).text()});
        write_line(program_name_, Priority::info,
                   {simulator_words(base_, layout_selector_, hold_requests_, reading).text()});
    }
}

void ConsoleDos::clock_updated(const ClockUpdate& update)
{
    // Noted whether verbose or not, since terminate writes the year's note in both cases.
    if (refused_for_the_year(update)) {
        year_left_ = update.year;
    }
    if (!verbose_) {
        return;
    }
    // Empty words mean the year rule refused the date; terminate tells of that after the report.
    if (const Words date = date_words(update, sets_clock()); date.length != 0) {
        write_line(program_name_, Priority::info, {date.text()});
    }
    write_line(program_name_, Priority::info, {time_words(update, sets_clock()).text()});
}

} // namespace kestimar
