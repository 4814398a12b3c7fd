/*
 * Turns a classified system call into an answer of the trap's own or a pass to the kernel, writing
 * trace lines on the way. The handlers copy the command's structures out of its memory, give the
 * values to the rule functions, with the present clock readings where a time is judged, and trace
 * what those rules decide. No clock is set here. Answers follow the kernel's convention: 0 or more
 * for success, minus an errno value for failure. The child must be in a ptrace stop, because its
 * memory is read through its tracer.
 */
#include "trap/loop/held_calls.hpp"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/time.h>
#include <sys/timex.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "trap/calls/argument_rules.hpp"
#include "trap/calls/call_trace.hpp"

namespace kestimar {

// Reads up to out.size() bytes of the child's memory; returns how many bytes
// could be read from the start. ptrace gives a word at a time: each is read
// at an address aligned to it, so no word reaches past the page that holds
// the bytes wanted, and bytes just before an unmapped page are still read.
std::size_t ChildMemory::read(std::uint64_t address, std::span<std::byte> out) const
{
    constexpr std::uint64_t word_size = sizeof(long);
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = address + done;
        const std::uint64_t word_start = at & ~(word_size - 1);
        // PTRACE_PEEKDATA returns the word itself, so -1 can be plain data. Only errno tells a
        // failure from it, and it has to be cleared first.
        errno = 0;
        const long word = ::ptrace(PTRACE_PEEKDATA, child_, reinterpret_cast<void*>(word_start), nullptr);
        if (word == -1 && errno != 0) {
            break;
        }
        const std::size_t skipped = at - word_start;
        // With 8-byte words, a read at 0x1005 fetches the word at 0x1000, skips 5 bytes and takes
        // at most 3; the next round starts aligned at 0x1008.
        const std::size_t taken = std::min(word_size - skipped, out.size() - done);
        std::memcpy(out.data() + done, reinterpret_cast<const std::byte*>(&word) + skipped, taken);
        done += taken;
    }
    return done;
}

std::optional<std::int64_t> HeldCalls::answer(SyscallKind kind, const std::array<std::uint64_t, 6>& args,
                                              TimeLayout layout)
{
    switch (kind) {
    case SyscallKind::passes:
    case SyscallKind::signal_return:
        return std::nullopt;
    case SyscallKind::ioperm:
        return traced("ioperm", ioperm_answer(args[0], args[1]),
                      ioperm_line(args[0], args[1], static_cast<std::int32_t>(args[2])));
    case SyscallKind::iopl:
        return traced("iopl", iopl_answer(args[0]), iopl_line(static_cast<std::uint32_t>(args[0])));
    case SyscallKind::clock_settime:
    case SyscallKind::clock_settime64:
        // The clock id is a C int in the low 32 bits of the argument, so the cast brings negative
        // ids back: 0xFFFFFFFD becomes -3.
        return clock_settime_call(static_cast<std::int32_t>(args[0]), args[1], layout);
    case SyscallKind::settimeofday:
        return settimeofday_call(args[0], args[1], layout);
    case SyscallKind::stime:
        return stime_call(args[0]);
    case SyscallKind::adjtimex:
        // adjtimex has no clock argument; id 0 is CLOCK_REALTIME, which lets it share the path of
        // clock_adjtime.
        return adjustment_call("adjtimex", 0, args[0], layout);
    case SyscallKind::clock_adjtime:
    case SyscallKind::clock_adjtime64:
        return adjustment_call("clock_adjtime", static_cast<std::int32_t>(args[0]), args[1], layout);
    case SyscallKind::queue_signal:
    case SyscallKind::queue_thread_signal: {
        // A SIGSEGV the command queues itself, siginfo and all, is never taken for a port fault.
        const std::uint64_t signal = args[kind == SyscallKind::queue_signal ? 1 : 2];
        // Compared in 32 bits, the width of the kernel's int parameter, so upper bits do not spoil
        // the match: 0x10000000B still counts as signal 11.
        if (static_cast<std::uint32_t>(signal) == SIGSEGV) {
            return refused("queue SIGSEGV", EPERM);
        }
        return std::nullopt;
    }
    case SyscallKind::ioctl:
        // The request number alone decides, whatever descriptor the call names.
        if (const auto request = refused_terminal_request(args[1])) {
            return refused("ioctl " + std::string{*request}, EPERM);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The caller builds the success line before the outcome is known; a negative answer drops it and a
// refusal is traced instead. An answer of -1 becomes refused(call, 1), which returns -1 again.
std::int64_t HeldCalls::traced(std::string_view call, std::int64_t answer, const TraceLine& done)
{
    if (answer < 0) {
        return refused(call, static_cast<int>(-answer));
    }
    trace_.write(done);
    return answer;
}

// Takes the errno value as a positive number and returns it negated.
std::int64_t HeldCalls::refused(std::string_view call, int error)
{
    trace_.write(refused_line(call, error));
    return -error;
}

// A timespec or timeval of the command's, in the layout its call uses.
std::optional<GivenTime> HeldCalls::read_time(std::uint64_t address, TimeLayout layout,
                                              bool is_timespec) const
{
    std::array<std::byte, largest_time_struct> bytes{};
    // Only the size of this layout is read. Asking for the largest size could fail for a shorter
    // structure that lies at the very end of a mapping.
    const std::span<std::byte> wanted = std::span{bytes}.first(time_struct_size(layout));
    if (memory_.read(address, wanted) != wanted.size()) {
        return std::nullopt;
    }
    return is_timespec ? timespec_fields(wanted, layout) : timeval_fields(wanted, layout);
}

// The timex structure of adjtimex or clock_adjtime, in its call's layout.
std::optional<Adjustment> HeldCalls::read_adjustment(std::uint64_t address, TimeLayout layout) const
{
    if (layout == TimeLayout::i386_time32) {
        std::array<std::byte, timex32_size> bytes{};
        if (memory_.read(address, bytes) != bytes.size()) {
            return std::nullopt;
        }
        return timex32_fields(bytes);
    }
    // The x86-64 timex is also the 64-bit timex of the 32-bit calls.
    const auto change = memory_.read<timex>(address);
    if (!change) {
        return std::nullopt;
    }
    // With ADJ_NANO in modes, tv_usec counts nanoseconds, so the raw number means something only
    // together with modes.
    return Adjustment{change->modes, change->freq, change->tick,
                      GivenTime{change->time.tv_sec, change->time.tv_usec}};
}

std::int64_t HeldCalls::clock_settime_call(std::int32_t clock_id, std::uint64_t address, TimeLayout layout)
{
    const std::optional<GivenTime> given = read_time(address, layout, true);
    const std::int64_t answer = clock_settime_answer(clock_id, given, clocks_now());
    if (answer < 0) {
        return refused("clock_settime", static_cast<int>(-answer));
    }
    // Both dereferences rest on clock_settime_answer being negative for a time that could not be
    // read and for one that instant_from_timespec cannot convert. A change to either function has
    // to keep that agreement.
    trace_.write(clock_set_line(*instant_from_timespec(given->seconds, given->fraction)));
    return answer;
}

std::int64_t HeldCalls::settimeofday_call(std::uint64_t time_address, std::uint64_t zone_address,
                                          TimeLayout layout)
{
    // A null pointer leaves present false, while an unreadable address leaves present true with no
    // value, so the rules can tell an argument left out from a bad one.
    TimeOfDayCall call;
    call.time.present = time_address != 0;
    if (call.time.present) {
        call.time.value = read_time(time_address, layout, false);
    }
    call.zone.present = zone_address != 0;
    if (call.zone.present) {
        if (const auto zone = memory_.read<struct timezone>(zone_address)) {
            call.zone.value = GivenZone{zone->tz_minuteswest, zone->tz_dsttime};
        }
    }
    return time_of_day_answer("settimeofday", call);
}

// stime, 32-bit x86 only: settimeofday of whole seconds, a signed 32-bit count.
std::int64_t HeldCalls::stime_call(std::uint64_t address)
{
    TimeOfDayCall call;
    // Set even for a null pointer, unlike in settimeofday: stime has no optional argument, so a
    // null address that cannot be read counts as a bad one.
    call.time.present = true;
    if (const auto seconds = memory_.read<std::int32_t>(address)) {
        call.time.value = GivenTime{*seconds, 0};
    }
    return time_of_day_answer("stime", call);
}

// Zone, time and error are looked at separately, so an answer that carries a zone and an error
// gets both lines, the zone first.
std::int64_t HeldCalls::time_of_day_answer(std::string_view call, const TimeOfDayCall& given)
{
    const TimeOfDayAnswer answer = settimeofday_answer(given, clocks_now());
    if (answer.zone_set) {
        trace_.write(clock_zone_line(*answer.zone_set));
    }
    if (answer.time_set) {
        trace_.write(clock_set_line(*answer.time_set));
    }
    if (answer.answer < 0) {
        return refused(call, static_cast<int>(-answer.answer));
    }
    return answer.answer;
}

// adjtimex and clock_adjtime: a read reaches the kernel, a change is
// checked and answered with the clock's present state.
std::optional<std::int64_t> HeldCalls::adjustment_call(std::string_view call, std::int32_t clock_id,
                                                       std::uint64_t address, TimeLayout layout)
{
    const auto given = read_adjustment(address, layout);
    if (!given) {
        return refused(call, EFAULT);
    }
    const Adjustment& adjustment = *given;
    // A pure read leaves before the clock id is checked, so for reads the kernel judges the id.
    // The structure has to be fetched before that, as modes is in it.
    if (adjustment_only_reads(adjustment.modes)) {
        return std::nullopt;
    }
    if (const std::int64_t error = clock_adjtime_clock_error(clock_id); error < 0) {
        return refused(call, static_cast<int>(-error));
    }
    if (const std::int64_t error = adjustment_error(adjustment, clocks_now()); error < 0) {
        return refused(call, static_cast<int>(-error));
    }
    trace_.write(clock_adjust_line(adjustment.modes));
    timex state{};
    const int clock_state = ::adjtimex(&state); // modes 0: only reads
    // A failed read gives -1, which the command would take for minus EPERM; TIME_OK stands in for
    // it.
    return clock_state >= 0 ? clock_state : TIME_OK;
}

// Reads both clocks anew at each call, the realtime clock first. The two readings are a moment
// apart, not one snapshot.
ClockReadings HeldCalls::clocks_now()
{
    const auto reading = [](clockid_t clock) {
        timespec now{};
        ::clock_gettime(clock, &now);
        return RequestedInstant{now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)};
    };
    return {reading(CLOCK_REALTIME), reading(CLOCK_MONOTONIC)};
}

} // namespace kestimar
