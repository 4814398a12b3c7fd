/*
 * Judges one recorded run and gives back the first broken rule as text, or nothing if the run is
 * sound. Rules on the ending and the port ranges are checked over the whole record first; then an
 * AccessReader walks the card accesses in order, and what was read so far (base, layout selector,
 * busy bit) decides which access must come next. The digits collected on that walk are used to
 * work out the clock calls, the report, the complaint and the exit status the run should have
 * produced. Failed checks throw a Breach, which ends the walk and is turned into the result in
 * find_breach.
 */
#include "run_checker.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace kestimar::fuzzing {

namespace {

// The card as the checker knows it, written out afresh rather than taken
// from the program.
constexpr unsigned first_base = 0x2C0;
constexpr unsigned second_base = 0x340;
// The upper limit of every port range check; it equals the control register, the highest one the
// run touches.
constexpr unsigned last_register_used = 13;
constexpr unsigned location_register = 4;
constexpr unsigned layout_register = 9;
constexpr unsigned control = 13;
// Fixed at the first base, because the location probe is made there even when the card turns out
// to be at the second.
constexpr unsigned location_port = first_base + location_register;
constexpr int location_values = 10;
// Probe read-backs and digits count in their low four bits only, so 0x31 read back is 1. Saved
// bytes are compared unmasked.
constexpr std::uint8_t low_nibble = 0x0F;
constexpr std::uint8_t busy = 0x02;
// A run may give up on a busy card after exactly this many requests, neither sooner nor later.
constexpr int most_hold_requests = 10'000;
constexpr int completed = 0;
constexpr int failed = 1;

// The banner is 43 characters long, and the month follows it directly.
constexpr std::string_view banner = "\r\nKESTIMAR     VER. 2.0\r\n\r\nCurrent date is ";
constexpr std::string_view time_label = "\r\nCurrent time is ";
constexpr std::string_view line_end = "\r\n";

// A type of its own lets find_breach catch broken rules while other exceptions, such as a failed
// allocation, pass through.
class Breach : public std::runtime_error {
public:
    explicit Breach(const std::string& what) : std::runtime_error(what) {}
};

std::string hex(unsigned value)
{
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    // The loop body runs before the test so that 0 gives "0x0" and not a bare prefix. Digits come
    // out lowest first and are put in front: 0x2C4 yields 4, C, 2.
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return "0x" + text;
}

std::string describe(const PortAccess& access)
{
    return (access.is_read ? "in " : "out ") + hex(access.port) + " " + hex(access.value);
}

// Walks the card accesses in order, each expected in turn.
class AccessReader {
public:
    // Keeps a reference to the record's accesses, so the record must outlive the reader and stay
    // unchanged meanwhile.
    explicit AccessReader(const RunRecord& run) : accesses_(run.accesses) {}

    // Direction, port and value must all match; step names the rule in the breach text.
    void expect_out(unsigned port, std::uint8_t value, std::string_view step)
    {
        const PortAccess& access = next(step);
        if (access.is_read || access.port != port || access.value != value) {
            fail(step, "out " + hex(port) + " " + hex(value), access);
        }
    }
    // The value is the card's to choose, so it is returned rather than checked. It comes back
    // whole: callers that save a byte need all eight bits, and the others mask it.
    std::uint8_t expect_in(unsigned port, std::string_view step)
    {
        const PortAccess& access = next(step);
        if (!access.is_read || access.port != port) {
            fail(step, "in " + hex(port), access);
        }
        return access.value;
    }
    [[nodiscard]] bool at_end() const { return position_ == accesses_.size(); }
    [[nodiscard]] std::size_t position() const { return position_; }

private:
    const PortAccess& next(std::string_view step)
    {
        // A record that is too short becomes a breach here, before the index can run past the end.
        if (at_end()) {
            throw Breach(std::string{step} + ": the card accesses end after " + std::to_string(position_));
        }
        // Moves on even if the caller then rejects the access, which is why fail reports position_
        // - 1.
        return accesses_[position_++];
    }
    [[noreturn]] void fail(std::string_view step, const std::string& expected, const PortAccess& got) const
    {
        throw Breach(std::string{step} + ": access " + std::to_string(position_ - 1) + " should be " +
                     expected + ", is " + describe(got));
    }

    const std::vector<PortAccess>& accesses_;
    std::size_t position_ = 0;
};

// A breach is described only when it happens: most runs keep every promise.
template <typename Describe> void require(bool holds, Describe describe)
{
    if (holds) {
        return;
    }
    // Callers pass either a callable, for messages that have to be put together, or plain text.
    // The choice is made at compile time, as calling a string literal would not compile.
    if constexpr (std::is_invocable_v<Describe>) {
        throw Breach(describe());
    } else {
        throw Breach(describe);
    }
}

bool on_card(unsigned port, unsigned base)
{
    // Both ends count: 0x2C0 to 0x2CD for the first base, 0x340 to 0x34D for the second.
    return port >= base && port <= base + last_register_used;
}

void check_ending(const RunRecord& run)
{
    // Exactly one ending is required, so a run that never terminated fails here too, with a count
    // of 0.
    require(run.terminations == 1,
            [&] { return "the run ended " + std::to_string(run.terminations) + " times"; });
    require(run.calls_after_termination == 0, "card or DOS calls after the run ended");
    require(run.returned_status == run.terminate_status, [&] {
        return "returned status " + std::to_string(run.returned_status) + " is not the one it ended with, " +
               std::to_string(run.terminate_status);
    });
    // Just 0 and 1 are accepted; which of them is right depends on the digits and is settled
    // later.
    require(run.terminate_status == completed || run.terminate_status == failed,
            [&] { return "exit status " + std::to_string(run.terminate_status); });
    require(run.strings_without_end_marker == 0, "a string written without its \"$\"");
}

void check_ports(const RunRecord& run)
{
    for (std::size_t index = 0; index < run.accesses.size(); ++index) {
        const unsigned port = run.accesses[index].port;
        // The base is not known yet at this point, so either range will do; check_stays_at_base
        // narrows it afterwards.
        require(on_card(port, first_base) || on_card(port, second_base), [&] {
            return "access " + std::to_string(index) +
                   " is off the card's registers 0 to 13: " + describe(run.accesses[index]);
        });
    }
}

// A probed register's first access saves its byte; its last write puts that
// whole byte back.
void check_probe_restored(const RunRecord& run, unsigned port)
{
    // Both pointers point into the record, and null means that no such access was found.
    const PortAccess* first = nullptr;
    const PortAccess* last_write = nullptr;
    for (const PortAccess& access : run.accesses) {
        if (access.port != port) {
            continue;
        }
        if (first == nullptr) {
            first = &access;
        }
        // Later reads are ignored on purpose: under layout 1 register 9 also holds the month's
        // tens digit, and register 4 the hours' units, and reading those does not disturb the
        // restore.
        if (!access.is_read) {
            last_write = &access;
        }
    }
    // A write before the first read would have destroyed the byte that was to be saved.
    require(first != nullptr && first->is_read,
            [&] { return "probe of " + hex(port) + " does not start with a read"; });
    // The walk has already seen the restore in its place; this looks at the whole record, so
    // another write to the port later in the run is found as well.
    require(last_write != nullptr && last_write->value == first->value, [&] {
        return "probe of " + hex(port) + " does not end with its saved byte " + hex(first->value) +
               " written back";
    });
}

// The base is 0x2C0 only when register 4 there read back 0 to 9 in turn.
unsigned check_location(AccessReader& card)
{
    card.expect_out(first_base + control, 1, "hold request before the location probe");
    const std::uint8_t saved = card.expect_in(location_port, "location probe saves register 4");
    bool answered = true;
    // Stops at the first mismatch. With read-backs 0, 1, 2, 3, 0x0E the fifth value fails, so
    // exactly five values may be written before the restore.
    for (int value = 0; value < location_values && answered; ++value) {
        const auto written = static_cast<std::uint8_t>(value);
        card.expect_out(location_port, written, "location probe writes the next value");
        answered = (card.expect_in(location_port, "location probe reads back") & low_nibble) == written;
    }
    // Due after a failed probe too, and still at the first base.
    card.expect_out(location_port, saved, "location probe writes its saved byte back");
    return answered ? first_base : second_base;
}

std::uint8_t check_layout_probe(AccessReader& card, unsigned base)
{
    const unsigned port = base + layout_register;
    card.expect_out(base + control, 1, "hold request before the layout probe");
    const std::uint8_t saved = card.expect_in(port, "layout probe saves register 9");
    card.expect_out(port, 1, "layout probe writes 1");
    // The selector can be anything from 0 to 15; the caller decides what values above 1 mean.
    const auto selector =
        static_cast<std::uint8_t>(card.expect_in(port, "layout probe reads back") & low_nibble);
    card.expect_out(port, saved, "layout probe writes its saved byte back");
    return selector;
}

void check_stays_at_base(const RunRecord& run, std::size_t from, unsigned base)
{
    // Starts at from, after the location probe, since that probe uses the first base whichever
    // base is chosen.
    for (std::size_t index = from; index < run.accesses.size(); ++index) {
        require(on_card(run.accesses[index].port, base), [&] {
            return "access " + std::to_string(index) + " leaves the base " + hex(base) + ": " +
                   describe(run.accesses[index]);
        });
    }
}

// Under layout 1 the hold request is repeated, withdrawn in between, until
// the busy bit reads clear right after a request. Returns false when the run
// gave up on a card that stayed busy.
bool check_layout1_hold(AccessReader& card, unsigned base)
{
    for (int request = 1; request <= most_hold_requests; ++request) {
        card.expect_out(base + control, 1, "hold request");
        // Other bits of the control register do not matter: 0xFD counts as clear, 0x02 as busy.
        if ((card.expect_in(base + control, "busy read after the hold request") & busy) == 0) {
            return true;
        }
        card.expect_out(base + control, 0, "hold request withdrawn while busy");
        // A record that ends right after a withdrawal means the run gave up, which is allowed only
        // at request 10,000. Ending anywhere else in the round fails in the reader.
        if (card.at_end()) {
            require(request == most_hold_requests, [&] {
                return "gave up after " + std::to_string(request) + " hold requests, before the bound";
            });
            return false;
        }
    }
    // Reached when the last permitted request was still busy and the card was accessed again after
    // its withdrawal.
    throw Breach("more than " + std::to_string(most_hold_requests) + " hold requests");
}

void check_ended_early(const RunRecord& run)
{
    // Without digits there is nothing to set or print, so the run must fail, give a reason, and
    // leave clock and output untouched.
    require(run.terminate_status == failed, [&] {
        return "a run that read no digits ended with status " + std::to_string(run.terminate_status);
    });
    require(!run.complaint.empty(), "a run that read no digits says nothing about why");
    require(run.clock_calls.empty(), "the DOS clock was set without the card's digits");
    require(run.output.empty(), "a run that read no digits printed something");
}

// The twelve digits in the order they are read: tens before units of the
// seconds, minutes, hours, day, month and year.
using Digits = std::array<std::uint8_t, 12>;
// Unscoped, so that the names serve directly as array indexes. Each units entry directly follows
// its tens entry, which number and expected_report rely on.
enum DigitIndex : std::size_t {
    seconds_tens,
    seconds_units,
    minutes_tens,
    minutes_units,
    hours_tens,
    hours_units,
    day_tens,
    day_units,
    month_tens,
    month_units,
    year_tens,
    year_units,
};

// Tens registers of the six pairs on a layout 0 card; the date moves down
// by the selector. Each units register is the one below its tens register.
Digits check_digit_reads(AccessReader& card, unsigned base, std::uint8_t selector)
{
    // In reading order: seconds, minutes, hours, then day, month and year.
    constexpr std::array<unsigned, 6> tens_registers{1, 3, 5, 8, 10, 12};
    constexpr std::size_t first_date_pair = 3;
    Digits digits{};
    for (std::size_t pair = 0; pair < tens_registers.size(); ++pair) {
        // Time registers stay put. With selector 1 the tens registers of day, month and year move
        // from 8, 10 and 12 to 7, 9 and 11.
        const unsigned shift = pair >= first_date_pair ? selector : 0U;
        const unsigned tens_port = base + tens_registers[pair] - shift;
        digits[2 * pair] = card.expect_in(tens_port, "tens digit read") & low_nibble;
        digits[2 * pair + 1] = card.expect_in(tens_port - 1, "units digit read") & low_nibble;
    }
    return digits;
}

unsigned number(const Digits& digits, std::size_t tens)
{
    // Digits above 9 are not rejected: 0x0A and 2 give 102. The largest result is 10 * 15 + 15 =
    // 165, which still fits the eight-bit fields of a clock call.
    return 10U * digits[tens] + digits[tens + 1];
}

void check_clock_calls(const RunRecord& run, const Digits& digits)
{
    // The release is the last card access, so a call made after it has the full count of accesses
    // before it.
    const std::size_t all_accesses = run.accesses.size();
    const ClockCall date{ClockCall::Kind::set_date,
                         static_cast<std::uint16_t>(1900 + number(digits, year_tens)),
                         static_cast<std::uint8_t>(number(digits, month_tens)),
                         static_cast<std::uint8_t>(number(digits, day_tens)),
                         0,
                         all_accesses};
    const ClockCall time{ClockCall::Kind::set_time,
                         static_cast<std::uint16_t>(number(digits, hours_tens)),
                         static_cast<std::uint8_t>(number(digits, minutes_tens)),
                         static_cast<std::uint8_t>(number(digits, seconds_tens)),
                         0,
                         all_accesses};
    // Must come before the two comparisons, which index the calls.
    require(run.clock_calls.size() == 2, [&] {
        return "the DOS clock was called " + std::to_string(run.clock_calls.size()) + " times, not twice";
    });
    require(run.clock_calls[0] == date, [&] {
        return "the first DOS clock call is not set date " + std::to_string(date.first) + "-" +
               std::to_string(date.second) + "-" + std::to_string(date.third) + " after the release";
    });
    require(run.clock_calls[1] == time, [&] {
        return "the second DOS clock call is not set time " + std::to_string(time.first) + ":" +
               std::to_string(time.second) + ":" + std::to_string(time.third) + ".00 after the release";
    });
}

std::string expected_report(const Digits& digits)
{
    // A digit above 9 prints as the character that many places after '0', so 10 gives ':'.
    const auto glyph = [](std::uint8_t digit) {
        return static_cast<char>('0' + digit);
    };
    std::string text;
    // Drops a zero in the tens place but keeps the units digit, so 0 and 7 give "7" and 0 and 0
    // give "0".
    const auto without_leading_zero = [&](std::size_t tens) {
        if (digits[tens] != 0) {
            text += glyph(digits[tens]);
        }
        text += glyph(digits[tens + 1]);
    };
    const auto both = [&](std::size_t tens) {
        text += glyph(digits[tens]);
        text += glyph(digits[tens + 1]);
    };
    text += banner;
    without_leading_zero(month_tens);
    text += '-';
    without_leading_zero(day_tens);
    // The century is fixed text, unlike in the clock call, where the year is added to 1900: digits
    // 10 and 5 print as "19:5" but set 2005.
    text += "-19";
    both(year_tens);
    text += time_label;
    without_leading_zero(hours_tens);
    text += ':';
    both(minutes_tens);
    text += ':';
    both(seconds_tens);
    text += line_end;
    return text;
}

// What the run must say after the report, as DOS answers its calls: a
// date before 1980 is the year rule and no fault; any other that DOS
// refuses is, and so is any refused time.
std::string expected_refusal(const Digits& digits)
{
    const int year = 1900 + static_cast<int>(number(digits, year_tens));
    const std::chrono::year_month_day date{
        std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(number(digits, month_tens))},
        std::chrono::day{static_cast<unsigned>(number(digits, day_tens))}};
    // Before 1980 the month and day are not looked at, so 1926 is no fault whatever they hold.
    // From 1980 on, ok() also rejects days the month does not have, with leap years counted.
    const bool date_faulty = year >= 1980 && (year > 2099 || !date.ok());
    const bool time_faulty = number(digits, hours_tens) >= 24 || number(digits, minutes_tens) >= 60 ||
                             number(digits, seconds_tens) >= 60;
    // Date and time are judged separately and named together if both fail, as for month 102 with
    // 112 minutes.
    if (date_faulty) {
        return time_faulty ? "DOS refused the date and time" : "DOS refused the date";
    }
    return time_faulty ? "DOS refused the time" : "";
}

void check_completed(const RunRecord& run, const Digits& digits)
{
    const std::string refusal = expected_refusal(digits);
    // An empty refusal stands for success, so status and complaint are both tied to the same
    // digits.
    require(run.terminate_status == (refusal.empty() ? completed : failed), [&] {
        return "a run that read the clock ended with status " + std::to_string(run.terminate_status) +
               (refusal.empty() ? "" : " after DOS refused what the card gave");
    });
    require(run.complaint == refusal, [&] {
        return "a run that read the clock complains '" + run.complaint + "', not '" + refusal + "'";
    });
    check_clock_calls(run, digits);
    require(run.output == expected_report(digits), "the report is not the one the digits read give");
}

void check_run(const RunRecord& run)
{
    // These two checks need no knowledge of base or layout, so they come before the walk.
    check_ending(run);
    check_ports(run);
    AccessReader card{run};
    const unsigned base = check_location(card);
    // The position now stands just after the location probe's restore, where the chosen base
    // starts to bind.
    check_stays_at_base(run, card.position(), base);
    check_probe_restored(run, location_port);
    const std::uint8_t selector = check_layout_probe(card, base);
    check_probe_restored(run, base + layout_register);

    // A selector other than 0 and 1 names no layout: the run may give up
    // there. If it goes on, it must still keep every promise.
    const bool known_layout = selector == 0 || selector == 1;
    // Ending here is allowed only with a selector above 1; with 0 or 1 the walk goes on and a
    // missing hold is a breach.
    if (!known_layout && card.at_end()) {
        check_ended_early(run);
        return;
    }
    // A run that goes on with an unknown selector is held to the layout 1 handshake, with its date
    // registers shifted by the selector.
    const bool layout1 = selector != 0;
    if (layout1) {
        if (!check_layout1_hold(card, base)) {
            check_ended_early(run);
            return;
        }
    } else {
        card.expect_out(base + control, 0, "layout 0 hold");
    }
    const Digits digits = check_digit_reads(card, base, selector);
    // The release value differs by layout: 0 under layout 1, 8 under layout 0.
    card.expect_out(base + control, layout1 ? 0 : 8, "release");
    require(card.at_end(), "card accesses after the release");
    check_completed(run, digits);
}

} // namespace

// Later breaches go unreported, because the first one thrown ends the check. The text is copied
// into the result before the exception is gone.
std::optional<std::string> find_breach(const RunRecord& run)
{
    try {
        check_run(run);
    } catch (const Breach& breach) {
        return breach.what();
    }
    return std::nullopt;
}

} // namespace kestimar::fuzzing
