#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trap/trap_build.hpp"

// The system calls the command may make: those a run of kestimar (the
// x86-64 and the 32-bit x86 builds) and its C library's start-up make, and
// nothing else. This file and its .cpp are the one list of them; the boot
// unit's filter, the docs and the man page are checked against it.
//
// The list becomes a seccomp filter (built with libseccomp), installed in
// the child just before it becomes the command: it is inherited across
// exec and cannot be removed. A call outside the list never runs. The
// filter hands it to the trap (SECCOMP_RET_TRACE), which answers it with
// EPERM and traces "refused NAME EPERM", or, for a call that would start
// another process or thread, ends the run. Should the trap be gone, the
// kernel answers such a call with ENOSYS: it still never runs. A few calls
// the C library makes at every start and does without (rseq) the filter
// answers ENOSYS itself, untraced, as a kernel without them would.
//
// Beside the list, the command's memory is bounded (RLIMIT_AS and
// RLIMIT_DATA, set before exec and not to be raised: prlimit64 may only
// read), so that it cannot fill the host's.
namespace kestimar {

// Conditions on a listed call's arguments; a call that fails them is refused.
enum class CallLimit : std::uint8_t {
    none,
    // mmap, mmap2: never writable and executable at once, and executable
    // only when private. A shared mapping can be written through another
    // mapping of the same file while the trap reads an instruction from it.
    no_write_with_execute,
    // mprotect: never makes memory executable, as at boot (MemoryDenyWriteExecute=yes).
    no_execute,
    only_reads_limits, // prlimit64: the new limit is null
    the_command,       // execveat: the trap's descriptor of the command, AT_EMPTY_PATH
    terminal_query,    // ioctl: TCGETS only, which isatty makes
};

struct AllowedCall {
    std::string_view name; // as the kernel's tables and libseccomp name it
    CallLimit limit = CallLimit::none;
};

// The limit's name in the list as the checks and the docs read it
// ("no-write-with-execute"); "none" for none.
[[nodiscard]] std::string_view limit_name(CallLimit limit);

// Every call the command may make, in both architectures' names; a name that
// one architecture does not have (mmap2 on x86-64) counts for the other only.
[[nodiscard]] std::span<const AllowedCall> allowed_calls();

// Calls that would start another process or thread: each ends the run.
[[nodiscard]] std::span<const std::string_view> process_starting_calls();

// Calls answered ENOSYS, untraced, as by a kernel that lacks them (rseq).
[[nodiscard]] std::span<const std::string_view> absent_calls_of_command();

// What the filter asks of the trap, in SECCOMP_RET_TRACE's data.
enum class FilterVerdict : std::uint16_t {
    refuse = 1,  // answer EPERM, trace it, let the command go on
    end_run = 2, // a call that would start a process or thread
};

// The limit on the command's address space and data, in bytes: far above
// what a run of kestimar maps, far below what would trouble a host. A
// sanitized build's commands reserve most of the address space for their
// shadow memory: there the limit is left as the trap found it.
inline constexpr std::uint64_t command_memory_limit = std::uint64_t{256} << 20;
inline constexpr bool command_memory_bounded = !sanitized_build;

// The filter as a seccomp program, for a command run from program_fd;
// nullopt with errno set when libseccomp cannot make it.
[[nodiscard]] std::optional<std::vector<sock_filter>> command_filter(int program_fd);

// The name of a call (audit_arch as seccomp_data and ptrace give it), or
// its number when neither table names it.
[[nodiscard]] std::string call_name(std::uint32_t audit_arch, std::uint64_t number);

} // namespace kestimar
