/*
 * Plays one input as the card's answers to a run and writes down what the run does with them. The
 * card and the DOS share one RunRecord by reference, so the access count at a clock call places it
 * among the port accesses. Nothing here stops a run: calls after termination are answered and
 * recorded as before, and counted too.
 */
#include "run_record.hpp"

#include <string_view>

#include "card/port_bus.hpp"
#include "dos/dos_clock_rules.hpp"
#include "dos/dos_services.hpp"
#include "run/run_sequence.hpp"

namespace kestimar::fuzzing {

namespace {

constexpr std::uint8_t accepted = 0x00;
constexpr std::uint8_t refused = 0xFF;

class InputCard final : public PortBus {
public:
    InputCard(std::span<const std::uint8_t> input, RunRecord& record) : input_(input), record_(record) {}

    std::uint8_t in(std::uint16_t port) override
    {
        // Only reads use up input, whatever their port: with the input 05, the first read gives
        // 0x05 and each later one 0xFF.
        const std::uint8_t value = next_ < input_.size() ? input_[next_++] : exhausted_input;
        note({true, port, value});
        return value;
    }
    void out(std::uint16_t port, std::uint8_t value) override { note({false, port, value}); }

private:
    void note(PortAccess access)
    {
        if (record_.terminations > 0) {
            ++record_.calls_after_termination;
        }
        record_.accesses.push_back(access);
    }

    std::span<const std::uint8_t> input_;
    std::size_t next_ = 0;
    RunRecord& record_;
};

class NotingDos final : public DosServices {
public:
    explicit NotingDos(RunRecord& record) : record_(record) {}

    void write_character(char character) override
    {
        note_call();
        record_.output.push_back(character);
    }
    void write_string(std::string_view dollar_terminated) override
    {
        note_call();
        // Without a "$", find gives npos and substr takes the whole text, so "12$34" adds "12" and
        // "12" adds "12" as well.
        const auto end = dollar_terminated.find('$');
        if (end == std::string_view::npos) {
            ++record_.strings_without_end_marker;
        }
        record_.output.append(dollar_terminated.substr(0, end));
    }
    std::uint8_t set_date(std::uint16_t year, std::uint8_t month, std::uint8_t day) override
    {
        note_call();
        record_.clock_calls.push_back(
            {ClockCall::Kind::set_date, year, month, day, 0, record_.accesses.size()});
        // The call is already in the record, so a refused date is kept like an accepted one.
        return dos_accepts_date(year, month, day) ? accepted : refused;
    }
    std::uint8_t set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                          std::uint8_t hundredths) override
    {
        note_call();
        record_.clock_calls.push_back(
            {ClockCall::Kind::set_time, hours, minutes, seconds, hundredths, record_.accesses.size()});
        return dos_accepts_time(hours, minutes, seconds, hundredths) ? accepted : refused;
    }
    int terminate(int exit_status, std::string_view complaint) override
    {
        // Must come before the increment below: the first termination is then not counted as a
        // late call, while a second one is.
        note_call();
        ++record_.terminations;
        record_.terminate_status = exit_status;
        record_.complaint = complaint;
        return exit_status;
    }

private:
    void note_call()
    {
        if (record_.terminations > 0) {
            ++record_.calls_after_termination;
        }
    }

    RunRecord& record_;
};

} // namespace

RunRecord record_run(std::span<const std::uint8_t> input)
{
    RunRecord record;
    InputCard card{input, record};
    NotingDos dos{record};
    record.returned_status = run_sequence(card, dos);
    return record;
}

} // namespace kestimar::fuzzing
