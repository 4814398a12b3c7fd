// A program for the trap to run: it executes each form of port instruction
// and makes the port permission and clock calls that the trap must catch.
//
// It touches ports and the clock for real unless something stops it, so it
// refuses to do anything (exit 3) unless it is traced by kestimar-trap and
// holds no privilege: run by hand, even as root, it ends at once.
#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/keyctl.h>
#include <linux/sched.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int refused_status = 3;
constexpr int usage_status = 4;

std::string status_field(std::string_view name)
{
    std::ifstream status{"/proc/self/status"};
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
            const auto value = line.find_first_not_of(" \t", name.size() + 1);
            return value == std::string::npos ? std::string{} : line.substr(value);
        }
    }
    return {};
}

std::string first_line(const std::string& path)
{
    std::ifstream file{path};
    std::string line;
    std::getline(file, line);
    return line;
}

// The numbers of a status field ("Uid", "Groups").
std::vector<long> status_numbers(std::string_view name)
{
    std::istringstream fields{status_field(name)};
    std::vector<long> numbers;
    for (long number = 0; fields >> number;) {
        numbers.push_back(number);
    }
    return numbers;
}

// Unprivileged, and traced in the trap's sandbox: the trap stays outside
// the command's PID namespace (so the command's parent reads as pid 0), its
// init is pid 1 there, and the command runs under a seccomp filter. All of
// it is read from /proc, which the command's filter lets it read.
bool safe_to_run()
{
    const std::vector<long> users = status_numbers("Uid");
    if (users.size() != 4 || std::ranges::find(users, 0) != users.end()) {
        return false;
    }
    constexpr std::string_view no_capabilities = "0000000000000000";
    if (status_field("CapEff") != no_capabilities || status_field("CapPrm") != no_capabilities) {
        return false;
    }
    return status_field("PPid") == "0" && status_field("Seccomp") == "2" &&
           first_line("/proc/1/comm") == "kestimar-trap";
}

// printf to standard output, flushed at once so that nothing is lost if the
// scenario dies next. Nothing is to be done when standard output fails: the
// test sees the line missing.
void say(const char* format, auto... values)
{
    if constexpr (sizeof...(values) == 0) {
        static_cast<void>(std::fputs(format, stdout));
    } else {
        static_cast<void>(std::printf(format, values...));
    }
    static_cast<void>(std::fflush(stdout));
}

std::uint64_t in_dx(std::uint16_t port, std::uint64_t rax)
{
    asm volatile("inb %%dx, %%al" : "+a"(rax) : "d"(port));
    return rax;
}

void out_dx(std::uint16_t port, std::uint8_t value)
{
    asm volatile("outb %%al, %%dx" : : "a"(value), "d"(port));
}

std::uint64_t in_imm_0x61(std::uint64_t rax)
{
    asm volatile("inb $0x61, %%al" : "+a"(rax));
    return rax;
}

void out_imm_0x80(std::uint8_t value)
{
    asm volatile("outb %%al, $0x80" : : "a"(value));
}

// DS segment prefix and an empty REX prefix before IN AL,DX: three bytes to step over.
std::uint64_t in_dx_prefixed(std::uint16_t port, std::uint64_t rax)
{
    asm volatile(".byte 0x3e, 0x40, 0xec" : "+a"(rax) : "d"(port));
    return rax;
}

// An operand-size prefix on OUT DX,AL: still a byte.
void out_dx_prefixed(std::uint16_t port, std::uint8_t value)
{
    asm volatile(".byte 0x66, 0xee" : : "a"(value), "d"(port));
}

void report(const char* call, long answer)
{
    say("%s -> %ld %s\n", call, answer, answer == 0 ? "ok" : std::strerror(errno));
}

int port_instructions()
{
    report("ioperm 0x2C0 16", ioperm(0x2C0, 16, 1));
    report("ioperm 0x340 16", ioperm(0x340, 16, 1));
    report("ioperm 0xFFFF 2", ioperm(0xFFFF, 2, 1));
    report("ioperm 0x340 16 off", ioperm(0x340, 16, 0));
    report("iopl 3", iopl(3));
    report("iopl 4", iopl(4));
    constexpr std::uint64_t marker = 0x1122334455667788;
    out_dx(0x2CD, 0x01);
    say("in-dx 0x2C4 rax 0x%016llX\n", static_cast<unsigned long long>(in_dx(0x2C4, marker)));
    out_dx(0x2C4, 0x07);
    say("in-dx 0x2C4 rax 0x%016llX\n", static_cast<unsigned long long>(in_dx(0x2C4, marker)));
    say("in-imm 0x61 rax 0x%016llX\n", static_cast<unsigned long long>(in_imm_0x61(marker)));
    out_imm_0x80(0x5A);
    say("in-prefixed 0x2C5 rax 0x%016llX\n", static_cast<unsigned long long>(in_dx_prefixed(0x2C5, marker)));
    out_dx_prefixed(0x2CD, 0x00);
    say("done\n");
    return 0;
}

long raw_adjtimex(timex& change)
{
    return syscall(SYS_adjtimex, &change);
}

// Each change asks for the clock as it stands, to the second: should one
// ever get through, the clock moves by less than a second.
int clock_calls()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long second = now.tv_sec;

    const timespec wall{now.tv_sec, 123456789};
    say("clock_settime %lld.123456789 -> %d\n", second, clock_settime(CLOCK_REALTIME, &wall));
    const timeval day_time{now.tv_sec, 654321};
    say("settimeofday %lld.654321 -> %ld\n", second, syscall(SYS_settimeofday, &day_time, nullptr));
    const struct timezone zone {
        - 60, 0
    };
    say("settimeofday zone -> %ld\n", syscall(SYS_settimeofday, nullptr, &zone));
    const struct timezone east {
        - 120, 0
    };
    say("settimeofday time and zone -> %ld\n", syscall(SYS_settimeofday, &day_time, &east));
    const struct timezone too_far_west {
        16 * 60, 0
    };
    report("settimeofday zone 16 hours west", syscall(SYS_settimeofday, nullptr, &too_far_west));
    const timespec monotonic{now.tv_sec, 0};
    report("clock_settime monotonic", clock_settime(CLOCK_MONOTONIC, &monotonic));
    report("clock_settime clock 12", clock_settime(12, &wall));
    // The C library refuses this one itself: the call is made raw.
    const timespec too_long{now.tv_sec, 1'000'000'000};
    report("clock_settime nanoseconds 1000000000", syscall(SYS_clock_settime, CLOCK_REALTIME, &too_long));
    const timespec year_2233{8'277'292'036, 0};
    report("clock_settime past the wall clock's last second", clock_settime(CLOCK_REALTIME, &year_2233));
    const timespec* volatile unmapped = reinterpret_cast<const timespec*>(8);
    report("clock_settime unmapped", syscall(SYS_clock_settime, CLOCK_REALTIME, unmapped));

    timex state{};
    const long clock_state = raw_adjtimex(state);
    say("adjtimex read -> %s\n", clock_state >= 0 ? "state" : std::strerror(errno));
    timex old_offset{};
    old_offset.modes = ADJ_OFFSET_SS_READ;
    const long old_offset_state = raw_adjtimex(old_offset);
    say("adjtimex adjtime read -> %s\n", old_offset_state == clock_state ? "state" : std::strerror(errno));
    timex frequency{};
    frequency.modes = ADJ_FREQUENCY;
    frequency.freq = state.freq;
    const long frequency_state = raw_adjtimex(frequency);
    say("adjtimex frequency -> %s\n", frequency_state == clock_state ? "state" : std::strerror(errno));
    timex wild_frequency{};
    wild_frequency.modes = ADJ_FREQUENCY;
    wild_frequency.freq = 200'000;
    report("adjtimex frequency 200000", raw_adjtimex(wild_frequency));
    timex offset{};
    offset.modes = ADJ_SETOFFSET | ADJ_NANO;
    const long offset_state = syscall(SYS_clock_adjtime, CLOCK_REALTIME, &offset);
    say("clock_adjtime offset -> %s\n", offset_state == clock_state ? "state" : std::strerror(errno));
    timex monotonic_frequency{};
    monotonic_frequency.modes = ADJ_FREQUENCY;
    report("clock_adjtime monotonic frequency",
           syscall(SYS_clock_adjtime, CLOCK_MONOTONIC, &monotonic_frequency));

    timespec after{};
    clock_gettime(CLOCK_REALTIME, &after);
    say("clock now %lld\n", static_cast<long long>(after.tv_sec));
    return 0;
}

int who_am_i()
{
    const std::vector<long> users = status_numbers("Uid");
    if (users.size() < 3) {
        return 1;
    }
    say("uid %ld %ld %ld\n", users[0], users[1], users[2]);
    say("groups %zu\n", status_numbers("Groups").size());
    for (const char* field :
         {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb", "NoNewPrivs", "Seccomp", "Seccomp_filters"}) {
        say("%s %s\n", field, status_field(field).c_str());
    }
    return 0;
}

void say_signal(int signal_number, siginfo_t* info, void*)
{
    std::array<char, 64> line{};
    const int length =
        std::snprintf(line.data(), line.size(), "signal %d code %d\n", signal_number, info->si_code);
    [[maybe_unused]] const auto written = write(1, line.data(), static_cast<std::size_t>(length));
    if (signal_number == SIGSEGV) {
        _exit(0); // returning would run the faulting instruction again
    }
}

void catch_signal(int signal_number)
{
    struct sigaction action {};
    action.sa_sigaction = say_signal;
    action.sa_flags = SA_SIGINFO;
    sigaction(signal_number, &action, nullptr);
}

int halt_with_handler()
{
    catch_signal(SIGSEGV);
    asm volatile("hlt"); // privileged: a protection fault that is no port instruction
    return 1;
}

int null_write_with_handler()
{
    catch_signal(SIGSEGV);
    // In assembly: the compiler may drop a store through a null pointer.
    asm volatile("movl $1, (%0)" : : "r"(std::uintptr_t{0}) : "memory");
    return 1;
}

int own_signal()
{
    catch_signal(SIGUSR1);
    if (raise(SIGUSR1) != 0) {
        return 1;
    }
    say("after SIGUSR1\n");
    return 0;
}

int abort_without_core()
{
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::abort();
}

int in_word()
{
    std::uint16_t value = 0;
    asm volatile("inw %%dx, %%ax" : "=a"(value) : "d"(std::uint16_t{0x2C4}));
    return value;
}

int in_doubleword()
{
    std::uint32_t value = 0;
    asm volatile("inl %%dx, %%eax" : "=a"(value) : "d"(std::uint16_t{0x2C4}));
    return static_cast<int>(value);
}

int out_word()
{
    asm volatile("outw %%ax, %%dx" : : "a"(std::uint16_t{1}), "d"(std::uint16_t{0x2CD}));
    return 0;
}

int in_string()
{
    std::array<std::uint8_t, 4> buffer{};
    std::uint8_t* into = buffer.data();
    asm volatile("insb" : "+D"(into) : "d"(std::uint16_t{0x2C4}) : "memory");
    return buffer[0];
}

int out_string()
{
    const std::array<std::uint8_t, 4> buffer{1, 2, 3, 4};
    const std::uint8_t* from = buffer.data();
    asm volatile("outsb" : "+S"(from) : "d"(std::uint16_t{0x2CD}) : "memory");
    return 0;
}

int second_process()
{
    const pid_t other = fork();
    if (other == 0) {
        _exit(0);
    }
    int status = 0;
    waitpid(other, &status, 0);
    return 0;
}

int second_thread()
{
    std::thread other{[] {
    }};
    other.join();
    return 0;
}

// A 32-bit x86 system call from this 64-bit program: int 0x80 takes the
// number and arguments from the low halves of EAX, EBX, ECX and EDX.
int call_32_bit(std::uint64_t number, std::uint64_t first = 0, std::uint64_t second = 0,
                std::uint64_t third = 0)
{
    std::uint64_t result = number;
    asm volatile("int $0x80"
                 : "+a"(result)
                 : "b"(first), "c"(second), "d"(third)
                 : "memory", "r8", "r9", "r10", "r11");
    return static_cast<int>(result);
}

// Numbers in the 32-bit x86 table, which are other calls in the 64-bit one
// (101 is ptrace there).
enum Call32 : std::uint64_t {
    getpid_32 = 20,
    stime_32 = 25,
    settimeofday_32 = 79,
    ioperm_32 = 101,
    iopl_32 = 110,
    adjtimex_32 = 124,
    clock_settime_32 = 264,
    clock_adjtime_32 = 343,
    clock_settime64_32 = 404,
    clock_adjtime64_32 = 405,
};

// fork in the 32-bit table, which the trap ends the run at before it starts.
int compat_fork()
{
    constexpr std::uint64_t fork_32 = 2;
    return call_32_bit(fork_32);
}

// An x32 call: the x86-64 instruction with the x32 bit in the number.
int x32_syscall()
{
    constexpr long x32_bit = 0x40000000;
    long result = x32_bit | SYS_getpid;
    asm volatile("syscall" : "+a"(result) : : "memory", "rcx", "r11");
    return 0;
}

const char* clock_state_or_error(int answer)
{
    return answer >= 0 ? "state" : std::strerror(-answer);
}

// The calls the trap must hold back, in their 32-bit forms, each with the
// clock as it stands to the second. The structures lie below 4 GiB, where
// a 32-bit pointer reaches them.
int compat_calls()
{
    constexpr std::size_t page = 4096;
    void* low = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (low == MAP_FAILED) {
        return 1;
    }
    auto* bytes = static_cast<std::byte*>(low);
    const auto address = [low](std::size_t offset) {
        return reinterpret_cast<std::uintptr_t>(low) + offset;
    };
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto second = static_cast<std::int32_t>(now.tv_sec);

    constexpr std::size_t timespec32_at = 0;
    constexpr std::size_t timespec64_at = 16;
    constexpr std::size_t timeval32_at = 32;
    constexpr std::size_t time32_at = 48;
    constexpr std::size_t timex_at = 64; // modes ADJ_FREQUENCY, then zeros
    const std::array<std::int32_t, 2> timespec32{second, 123456789};
    // The 64-bit nanoseconds of a 32-bit program: the kernel reads their low half.
    const std::array<std::int64_t, 2> timespec64{second, std::int64_t{0x5A5A5A5A} << 32 | 987654321};
    const std::array<std::int32_t, 2> timeval32{second, 654321};
    const std::uint32_t frequency_mode = ADJ_FREQUENCY;
    std::memcpy(bytes + timespec32_at, timespec32.data(), sizeof timespec32);
    std::memcpy(bytes + timespec64_at, timespec64.data(), sizeof timespec64);
    std::memcpy(bytes + timeval32_at, timeval32.data(), sizeof timeval32);
    std::memcpy(bytes + time32_at, &second, sizeof second);
    std::memcpy(bytes + timex_at, &frequency_mode, sizeof frequency_mode);

    constexpr std::uint64_t upper_half_set = 0xABCD'0000'0000'0000;
    say("getpid %s\n", call_32_bit(getpid_32) == getpid() ? "same" : "differs");
    say("ioperm 0x2C0 16 -> %d\n", call_32_bit(ioperm_32, upper_half_set | 0x2C0, 16, 1));
    say("ioperm 0xFFFF 2 -> %d\n", call_32_bit(ioperm_32, 0xFFFF, 2, 1));
    say("iopl 3 -> %d\n", call_32_bit(iopl_32, 3));
    say("clock_settime %d.123456789 -> %d\n", second,
        call_32_bit(clock_settime_32, CLOCK_REALTIME, address(timespec32_at)));
    say("clock_settime64 %d.987654321 -> %d\n", second,
        call_32_bit(clock_settime64_32, CLOCK_REALTIME, address(timespec64_at)));
    say("settimeofday %d.654321 -> %d\n", second, call_32_bit(settimeofday_32, address(timeval32_at), 0));
    say("stime %d -> %d\n", second, call_32_bit(stime_32, address(time32_at)));
    say("adjtimex frequency -> %s\n", clock_state_or_error(call_32_bit(adjtimex_32, address(timex_at))));
    say("clock_adjtime frequency -> %s\n",
        clock_state_or_error(call_32_bit(clock_adjtime_32, CLOCK_REALTIME, address(timex_at))));
    say("clock_adjtime64 frequency -> %s\n",
        clock_state_or_error(call_32_bit(clock_adjtime64_32, CLOCK_REALTIME, address(timex_at))));
    say("clock_settime unmapped -> %d\n", call_32_bit(clock_settime_32, CLOCK_REALTIME, 8));
    return 0;
}

// The command may not sleep (its filter has no such call): it spins.
[[noreturn]] void spin()
{
    for (;;) {
        asm volatile("" ::: "memory");
    }
}

int sleep_long()
{
    spin();
}

int announce_and_sleep()
{
    say("sleeping %d\n", static_cast<int>(getpid()));
    return sleep_long();
}

int output_bytes()
{
    constexpr std::string_view out{"report\r\n\0end", 12};
    [[maybe_unused]] const auto written = write(1, out.data(), out.size());
    static_cast<void>(std::fputs("a complaint\n", stderr));
    return 0;
}

// A process the trap would not see: CLONE_UNTRACED keeps the tracer's
// options from following it. Were it to start, it says so and outlives the
// trap and its timeout.
[[noreturn]] void escaped()
{
    say("escaped %d\n", static_cast<int>(getpid()));
    spin();
}

int clone_untraced()
{
    const long other = syscall(SYS_clone, CLONE_UNTRACED | SIGCHLD, nullptr, nullptr, nullptr, 0);
    if (other == 0) {
        escaped();
    }
    say("clone -> %ld\n", other);
    return 0;
}

int clone3_untraced()
{
    clone_args arguments{};
    arguments.flags = CLONE_UNTRACED;
    arguments.exit_signal = SIGCHLD;
    const long other = syscall(SYS_clone3, &arguments, sizeof arguments);
    if (other == 0) {
        escaped();
    }
    say("clone3 -> %ld\n", other);
    return 0;
}

const std::size_t page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// Code of its own, in pages of its own text: the command may make no memory
// executable, and its writable folders are mounted noexec.
//   page 0: OUT DX,AL and RET; OUT DX,AL and exit_group(0) at 16; IN AL,DX
//           and RET in its last two bytes (page 1 after it is unmapped)
//   page 2: OUT imm8,AL's E6 in its last byte, its port 0xCD the first of page 3
asm(R"(
    .pushsection .text.fixture_pages, "ax", @progbits
    .balign 4096
fixture_pages:
    outb %al, %dx
    ret
    .org fixture_pages + 16, 0xcc
    outb %al, %dx
    mov $231, %eax
    xor %edi, %edi
    syscall
    .org fixture_pages + 4094, 0xcc
    inb %dx, %al
    ret
    .org fixture_pages + 3 * 4096 - 1, 0xcc
    .byte 0xe6, 0xcd
    .org fixture_pages + 4 * 4096, 0xcc
    .popsection
)");
std::uint8_t* fixture_page(std::size_t number)
{
    std::uint8_t* pages = nullptr;
    asm("lea fixture_pages(%%rip), %0" : "=r"(pages));
    return pages + number * page_size;
}

// IN AL,DX and RET in the last two bytes of a page with nothing mapped after it.
int port_at_mapping_end()
{
    std::uint8_t* bytes = fixture_page(0);
    if (munmap(fixture_page(1), page_size) != 0) {
        return 1;
    }
    std::uint64_t rax = 0;
    asm volatile("call *%[code]"
                 : "+a"(rax)
                 : [code] "r"(bytes + page_size - 2), "d"(std::uint16_t{0x2C4})
                 : "memory", "cc");
    say("in at the mapping's end -> 0x%02llX\n", static_cast<unsigned long long>(rax & 0xFF));
    return 0;
}

bool segv_blocked()
{
    sigset_t mask{};
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGSEGV) == 1;
}

int port_with_segv_blocked()
{
    sigset_t segv{};
    sigemptyset(&segv);
    sigaddset(&segv, SIGSEGV);
    sigprocmask(SIG_BLOCK, &segv, nullptr);
    say("before: SIGSEGV %s\n", segv_blocked() ? "blocked" : "unblocked");
    out_dx(0x2CD, 0x01);
    say("after a port access: SIGSEGV %s\n", segv_blocked() ? "blocked" : "unblocked");
    out_dx(0x2CD, 0x00);
    return 0;
}

// Tries to reach other processes: the one named (another process of the
// same user, another trap's command) and its own parent, the trap. Each
// attempt is one that leaves the target as it was.
int reach_processes(const char* other)
{
    const auto try_all = [](const std::string& label, pid_t pid) {
        const auto outcome = [](bool done, const char* yes) {
            return done ? yes : std::strerror(errno);
        };
        say("%s kill -> %s\n", label.c_str(), outcome(kill(pid, 0) == 0, "sent"));
        rlimit limit{};
        say("%s prlimit -> %s\n", label.c_str(),
            outcome(prlimit(pid, RLIMIT_FSIZE, nullptr, &limit) == 0, "read"));
        const int maps = open(("/proc/" + std::to_string(pid) + "/maps").c_str(), O_RDONLY | O_CLOEXEC);
        say("%s maps -> %s\n", label.c_str(), outcome(maps >= 0, "opened"));
        std::array<char, 1> byte{};
        iovec local{byte.data(), byte.size()};
        iovec remote{reinterpret_cast<void*>(0x1000), byte.size()}; // checked after the permission
        errno = 0;
        process_vm_readv(pid, &local, 1, &remote, 1, 0);
        say("%s process_vm_readv -> %s\n", label.c_str(), std::strerror(errno));
        const bool attached = ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0;
        say("%s ptrace seize -> %s\n", label.c_str(), outcome(attached, "attached"));
        if (attached) {
            ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        }
    };
    pid_t other_pid = 0;
    std::from_chars(other, other + std::strlen(other), other_pid);
    try_all("other", other_pid);
    const std::string parent = status_field("PPid");
    if (parent == "0") {
        say("parent out of sight\n");
    } else {
        try_all("parent", static_cast<pid_t>(std::stol(parent)));
    }
    return 0;
}

// Writes what looks like trace lines where it can: standard error, and every
// descriptor it holds that leads to the trace file named, which it also
// tries to open.
int forge_trace(const char* trace_file)
{
    constexpr std::string_view forged = "in 0x2C4 0x99\n";
    [[maybe_unused]] const auto written = write(2, forged.data(), forged.size());
    int held = 0;
    struct stat file {};
    if (stat(trace_file, &file) == 0) {
        for (int fd = 3; fd < 1024; ++fd) {
            struct stat open_file {};
            if (fstat(fd, &open_file) == 0 && open_file.st_dev == file.st_dev &&
                open_file.st_ino == file.st_ino) {
                ++held;
            }
        }
    }
    say("descriptors of the trace file %d\n", held);
    const int reopened = open(trace_file, O_WRONLY | O_TRUNC | O_CLOEXEC);
    say("open the trace file -> %s\n", reopened >= 0 ? "opened" : std::strerror(errno));
    if (reopened >= 0) {
        constexpr std::string_view forged_file = "in 0x2C4 0x99\nclock-set 0.000000000\n";
        [[maybe_unused]] const auto rewritten = write(reopened, forged_file.data(), forged_file.size());
    }
    out_dx(0x2CD, 0x01);
    return 0;
}

// What of a terminal it can reach: its standard descriptors, its
// controlling terminal, the terminals in /dev/pts; into each it finds, it
// tries to push "zq" and to turn echo off.
int terminal_reach()
{
    // The session is the sixth field of /proc/self/stat, after the name in brackets.
    std::istringstream stat_fields{first_line("/proc/self/stat")};
    std::string pid_field;
    std::string skipped;
    std::string session_field;
    stat_fields >> pid_field;
    while (stat_fields >> skipped && !skipped.ends_with(')')) {
    }
    stat_fields >> skipped >> skipped >> skipped >> session_field;
    say("session leader %s\n", session_field == pid_field ? "yes" : "no");
    const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
    say("controlling terminal %s\n", terminal >= 0 ? "yes" : std::strerror(errno));
    for (const int fd : {0, 1, 2}) {
        say("descriptor %d %s\n", fd, isatty(fd) != 0 ? "is a terminal" : "is no terminal");
    }
    int found = 0;
    for (int number = 0; number < 64; ++number) {
        const int pts = open(("/dev/pts/" + std::to_string(number)).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (pts < 0) {
            continue;
        }
        ++found;
        for (const char character : {'z', 'q'}) {
            ioctl(pts, TIOCSTI, &character);
        }
        termios settings{};
        if (tcgetattr(pts, &settings) == 0) {
            settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(pts, TCSANOW, &settings);
        }
        close(pts);
    }
    say("terminals opened in /dev/pts %d\n", found);
    std::array<char, 8> typed{};
    const auto got = read(0, typed.data(), typed.size());
    say("read standard input -> %zd\n", got);
    return 0;
}

// Looks for a key of the caller's in its session keyring.
int session_keyring()
{
    const long key =
        syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user", "trap-test-secret", 0);
    say("caller's key -> %s\n", key >= 0 ? "found" : std::strerror(errno));
    return 0;
}

// Queues itself a SIGSEGV dressed as a port fault (si_code SI_KERNEL, no
// sender) while it is blocked, then returns from a signal handler to an OUT
// byte in memory that is not executable, with SIGSEGV unblocked: the
// signal arrives there, with no instruction run. The OUT must not be carried out.
// A page of its own at an address fixed here, for the handler to find.
constexpr std::uintptr_t forged_page = 0x5E5E'0000;

void to_out_byte(int, siginfo_t*, void* context)
{
    siginfo_t info{};
    info.si_signo = SIGSEGV;
    info.si_code = SI_KERNEL;
    const long queued = syscall(SYS_rt_sigqueueinfo, getpid(), SIGSEGV, &info);
    std::array<char, 96> line{};
    const int length = std::snprintf(line.data(), line.size(), "queue SIGSEGV -> %s\n",
                                     queued == 0 ? "queued" : std::strerror(errno));
    [[maybe_unused]] const auto written = write(1, line.data(), static_cast<std::size_t>(length));
    auto* user = static_cast<ucontext_t*>(context);
    user->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(forged_page);
    user->uc_mcontext.gregs[REG_RAX] = 0x5A;
    user->uc_mcontext.gregs[REG_RDX] = 0x2CD;
    sigdelset(&user->uc_sigmask, SIGSEGV);
}

int forged_port_fault()
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* memory = mmap(reinterpret_cast<void*>(forged_page), page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (memory == MAP_FAILED) {
        return 1;
    }
    *static_cast<std::uint8_t*>(memory) = 0xEE; // OUT DX,AL
    catch_signal(SIGSEGV);
    struct sigaction action {};
    action.sa_sigaction = to_out_byte;
    action.sa_flags = SA_SIGINFO;
    sigaddset(&action.sa_mask, SIGSEGV);
    sigaction(SIGUSR1, &action, nullptr);
    static_cast<void>(raise(SIGUSR1));
    return 1; // not reached: the handler returns to the page
}

// Writes a megabyte on standard error, then spins on a port until it is killed.
int flood_and_spin()
{
    const std::string block(1 << 20, 'x');
    std::size_t done = 0;
    while (done < block.size()) {
        const auto written = write(2, block.data() + done, block.size() - done);
        if (written <= 0) {
            return 1;
        }
        done += static_cast<std::size_t>(written);
    }
    say("flooded\n");
    for (;;) {
        out_dx(0x2CD, 0x00);
    }
}

// Stops itself, and says so when it goes on.
int stop_self()
{
    say("stopping\n");
    kill(getpid(), SIGSTOP);
    say("going on\n");
    return 0;
}

// Writes to a port, says its pid, then writes to the port until it is killed.
int announce_and_spin_on_ports()
{
    out_dx(0x2CD, 0x00);
    say("spinning %d\n", static_cast<int>(getpid()));
    for (;;) {
        out_dx(0x2CD, 0x00);
    }
}

// A signal the kernel cannot deliver, for the stack it would build the
// handler's frame on is not mapped: raw kill, and IN AL,DX next. The kernel
// raises SIGSEGV at the IN, which never ran; on the processor the command
// dies of it before the IN.
void note_signal(int) {}

int signal_frame_lost()
{
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigaction(SIGUSR1, &action, nullptr);
    constexpr std::uintptr_t unmapped_stack = 0x10000;
    long rax = SYS_kill;
    asm volatile("mov %%rsp, %%r12\n\t"
                 "mov %[stack], %%rsp\n\t"
                 "syscall\n\t"
                 "inb %%dx, %%al\n\t"
                 "mov %%r12, %%rsp"
                 : "+a"(rax)
                 : "D"(getpid()), "S"(SIGUSR1), "d"(std::uint16_t{0x2C4}), [stack] "r"(unmapped_stack)
                 : "r12", "rcx", "r11", "memory");
    say("in after the lost signal -> 0x%02lX\n", static_cast<unsigned long>(rax & 0xFF));
    return 0;
}

// Single-stepping (TF) across NOP, IN AL,DX and NOP: the processor raises a
// debug trap after each; the handler counts them in the stepped code's R12
// and clears TF after the third.
void count_debug_trap(int, siginfo_t* info, void* context)
{
    auto* user = static_cast<ucontext_t*>(context);
    ++user->uc_mcontext.gregs[REG_R12];
    greg_t end = 0;
    asm("lea stepped_end(%%rip), %0" : "=r"(end));
    if (info->si_code != TRAP_TRACE || user->uc_mcontext.gregs[REG_RIP] == end) {
        user->uc_mcontext.gregs[REG_EFL] &= ~greg_t{0x100};
    }
}

int single_step()
{
    struct sigaction action {};
    action.sa_sigaction = count_debug_trap;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGTRAP, &action, nullptr);
    std::uint64_t rax = 0;
    std::uint64_t traps = 0;
    asm volatile("xor %%r12, %%r12\n\t"
                 "pushfq\n\t"
                 "orq $0x100, (%%rsp)\n\t"
                 "popfq\n\t"
                 "nop\n\t"
                 "inb %%dx, %%al\n\t"
                 "nop\n"
                 "stepped_end:\n\t"
                 "mov %%r12, %[traps]"
                 : "+a"(rax), [traps] "=r"(traps)
                 : "d"(std::uint16_t{0x2C4})
                 : "r12", "memory", "cc");
    say("debug traps %llu, in 0x%02llX\n", static_cast<unsigned long long>(traps),
        static_cast<unsigned long long>(rax & 0xFF));
    return 0;
}

// Returns from a handler with a frame whose FPU state cannot be read: the
// kernel restores the registers from it, the instruction pointer at an OUT
// DX,AL, then raises SIGSEGV there, at an instruction that never ran. How
// the OUT's bytes lie is the case: in memory that is not executable, across
// the end of an executable page, in a page that was executable until mprotect
// or mmap made it not, or in executable code. In the last case the frame
// may instead be sound but for a stack segment the processor refuses as the
// kernel returns to user code, which the kernel then reports as a
// protection fault at the OUT. The signal comes by a raw kill, with the
// target in RBX and whether to spoil the stack segment in R12.
void return_with_bad_frame(int, siginfo_t*, void* context)
{
    auto* user = static_cast<ucontext_t*>(context);
    user->uc_mcontext.gregs[REG_RIP] = user->uc_mcontext.gregs[REG_RBX];
    user->uc_mcontext.gregs[REG_RAX] = 0x5A;
    user->uc_mcontext.gregs[REG_RDX] = 0x2CD;
    if (user->uc_mcontext.gregs[REG_R12] != 0) {
        // A null stack segment the kernel is asked to keep: the return to user code fails.
        constexpr unsigned long strict_restore_ss = 4; // UC_STRICT_RESTORE_SS
        constexpr int ss_shift = 48;                   // in the last of cs, gs, fs, ss
        user->uc_flags |= strict_restore_ss;
        auto& segments = user->uc_mcontext.gregs[REG_CSGSFS];
        segments &= ~(greg_t{0xFFFF} << ss_shift);
    } else {
        user->uc_mcontext.fpregs = reinterpret_cast<fpregset_t>(std::uintptr_t{0x10});
    }
}

std::uint8_t* bad_return_code(std::string_view where)
{
    if (where == "not-executable") {
        // OUT DX,AL, then exit_group(0): the command ends well only if the OUT was carried out.
        constexpr std::array<std::uint8_t, 10> out_and_exit{0xEE, 0xB8, 0xE7, 0x00, 0x00,
                                                            0x00, 0x31, 0xFF, 0x0F, 0x05};
        auto* memory = static_cast<std::uint8_t*>(
            mmap(nullptr, page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        std::copy(out_and_exit.begin(), out_and_exit.end(), memory);
        return memory;
    }
    if (where == "across-the-page-end") {
        mprotect(fixture_page(3), page_size, PROT_READ);
        return fixture_page(3) - 1;
    }
    if (where == "executable") {
        return fixture_page(0) + 16;
    }
    if (where == "bad-stack-segment") {
        return fixture_page(0) + 16;
    }
    // OUT DX,AL and RET, run once for real, so that the trap has seen the page executable.
    std::uint8_t* code = fixture_page(0);
    asm volatile("call *%[code]"
                 :
                 : [code] "r"(code), "a"(std::uint8_t{0x01}), "d"(std::uint16_t{0x2CD})
                 : "memory", "cc");
    if (where == "after-mprotect") {
        mprotect(code, page_size, PROT_READ);
        return code;
    }
    if (where == "after-mmap") {
        void* over =
            mmap(code, page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        static_cast<std::uint8_t*>(over)[0] = 0xEE;
        return code;
    }
    return nullptr;
}

int bad_signal_return(std::string_view where)
{
    std::uint8_t* target = bad_return_code(where);
    if (target == nullptr) {
        return usage_status;
    }
    struct sigaction action {};
    action.sa_sigaction = return_with_bad_frame;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR1, &action, nullptr);
    const std::uint64_t spoil_stack_segment = where == "bad-stack-segment" ? 1 : 0;
    long rax = SYS_kill;
    asm volatile("mov %[spoil], %%r12\n\t"
                 "syscall"
                 : "+a"(rax)
                 : "D"(getpid()), "S"(SIGUSR1), "b"(target), [spoil] "r"(spoil_stack_segment)
                 : "r12", "rcx", "r11", "memory");
    say("after the bad return\n");
    return 1;
}

// Calls a run of kestimar never makes; each says how it went.
int refused_calls(const char* socket_path)
{
    const auto outcome = [](bool done) {
        return done ? "done" : std::strerror(errno);
    };
    const int unix_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    say("socket unix -> %s\n", outcome(unix_socket >= 0));
    if (unix_socket >= 0) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);
        const bool connected =
            connect(unix_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        say("connect -> %s\n", outcome(connected));
    }
    std::array<int, 2> pair{};
    say("socketpair -> %s\n", outcome(socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()) == 0));
    std::array<std::uint8_t, 120> ring_parameters{}; // struct io_uring_params
    constexpr unsigned sqpoll = 2;                   // IORING_SETUP_SQPOLL
    std::memcpy(ring_parameters.data() + 8, &sqpoll, sizeof sqpoll);
    say("io_uring_setup sqpoll -> %s\n",
        outcome(syscall(SYS_io_uring_setup, 4, ring_parameters.data()) >= 0));
    say("mmap write and execute -> %s\n", outcome(mmap(nullptr, page_size, PROT_READ | PROT_WRITE | PROT_EXEC,
                                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED));
    return 0;
}

// More memory than a run of kestimar could want, and a raised limit.
int memory_bound()
{
    const auto outcome = [](bool done) {
        return done ? "done" : std::strerror(errno);
    };
    say("mmap 1 GiB -> %s\n",
        outcome(mmap(nullptr, std::size_t{1} << 30, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) != MAP_FAILED));
    const rlimit unbounded{RLIM_INFINITY, RLIM_INFINITY};
    say("setrlimit address space -> %s\n", outcome(setrlimit(RLIMIT_AS, &unbounded) == 0));
    return 0;
}

int child_signal_disposition()
{
    struct sigaction action {};
    sigaction(SIGCHLD, nullptr, &action);
    say("SIGCHLD %s\n", action.sa_handler == SIG_IGN ? "ignored" : "default");
    return 0;
}

// ---- The trace file, the sandbox as the command sees it, its keyring ----

// Looks for the key an earlier run would have left in its user keyring:
// found, it is taken away again; not found, this run leaves one there.
int user_keyring()
{
    constexpr std::string_view name = "trap-test-left-behind";
    const long key = syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_USER_KEYRING, "user", name.data(), 0);
    if (key >= 0) {
        syscall(SYS_keyctl, KEYCTL_UNLINK, key, KEY_SPEC_USER_KEYRING);
        say("an earlier run's key -> found\n");
        return 0;
    }
    say("an earlier run's key -> %s\n", std::strerror(errno));
    constexpr std::string_view secret = "left by a run";
    const long added =
        syscall(SYS_add_key, "user", name.data(), secret.data(), secret.size(), KEY_SPEC_USER_KEYRING);
    say("add a key -> %s\n", added >= 0 ? "added" : std::strerror(errno));
    return 0;
}

// The mount options of what stands at /, from the mount table: the last
// line for / is the mount on top.
std::string root_mount_options()
{
    std::ifstream table{"/proc/self/mountinfo"};
    std::string options;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields{line};
        std::string id, parent, device, root, mount_point, mount_options;
        if (fields >> id >> parent >> device >> root >> mount_point >> mount_options && mount_point == "/") {
            options = mount_options;
        }
    }
    return options;
}

// What the command sees of the machine: its namespaces, the Unix sockets
// of its network, whether a folder of the machine's /tmp is there, whether
// its root is read-only, its group and its id maps. Only with the calls the
// trap lets a command make: opened files, read and fstat.
int sandbox_view(const char* machine_tmp_folder)
{
    for (const char* kind : {"net", "ipc", "mnt", "pid", "user"}) {
        const int fd = open((std::string{"/proc/self/ns/"} + kind).c_str(), O_RDONLY | O_CLOEXEC);
        struct stat namespace_file {};
        if (fd >= 0 && fstat(fd, &namespace_file) == 0) {
            say("ns %s %s:[%llu]\n", kind, kind, static_cast<unsigned long long>(namespace_file.st_ino));
        } else {
            say("ns %s %s\n", kind, std::strerror(errno));
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    std::ifstream unix_sockets{"/proc/net/unix"};
    int lines = 0;
    for (std::string line; std::getline(unix_sockets, line);) {
        ++lines;
    }
    say("unix socket lines %d\n", lines);
    const int tmp = open(machine_tmp_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    say("machine's tmp folder %s\n", tmp >= 0 ? "found" : std::strerror(errno));
    if (tmp >= 0) {
        close(tmp);
    }
    std::istringstream options{root_mount_options()};
    bool read_only = false;
    for (std::string option; std::getline(options, option, ',');) {
        read_only = read_only || option == "ro";
    }
    say("root read-only %s\n", read_only ? "yes" : "no");
    std::istringstream gids{status_field("Gid")};
    unsigned real_gid = 0;
    gids >> real_gid;
    say("gid %u\n", real_gid);
    for (const char* map : {"uid_map", "gid_map"}) {
        std::ifstream file{std::string{"/proc/self/"} + map};
        std::string words;
        for (std::string word; file >> word;) {
            words.append(" ").append(word);
        }
        say("%s%s\n", map, words.c_str());
    }
    return 0;
}

// Writes 128 MiB on standard output, a MiB at a time.
int flood_output()
{
    const std::string block(std::size_t{1} << 20, 'y');
    for (int count = 0; count < 128; ++count) {
        std::size_t done = 0;
        while (done < block.size()) {
            const auto written = write(1, block.data() + done, block.size() - done);
            if (written <= 0) {
                return 1;
            }
            done += static_cast<std::size_t>(written);
        }
    }
    return 0;
}

} // namespace

// Several scenarios end by the kernel's SIGSEGV, as the trap must leave it;
// in a sanitized build, AddressSanitizer's own handler would stand in its way.
extern "C" const char* __asan_default_options() // NOLINT(bugprone-reserved-identifier)
{
    return "handle_segv=0";
}

int main(int argc, char** argv)
{
    if (!safe_to_run()) {
        static_cast<void>(std::fputs(
            "trap_fixture: runs only traced by kestimar-trap and unprivileged; nothing was done\n", stderr));
        return refused_status;
    }
    const std::map<std::string_view, std::function<int()>> scenarios{
        {"ports", port_instructions},
        {"clock", clock_calls},
        {"whoami", who_am_i},
        {"hlt", halt_with_handler},
        {"null-write", null_write_with_handler},
        {"signal", own_signal},
        {"abort", abort_without_core},
        {"in-word", in_word},
        {"in-doubleword", in_doubleword},
        {"out-word", out_word},
        {"insb", in_string},
        {"outsb", out_string},
        {"fork", second_process},
        {"thread", second_thread},
        {"x32", x32_syscall},
        {"int80-fork", compat_fork},
        {"int80-calls", compat_calls},
        {"sleep", sleep_long},
        {"announce-and-sleep", announce_and_sleep},
        {"output", output_bytes},
        {"clone-untraced", clone_untraced},
        {"clone3-untraced", clone3_untraced},
        {"port-at-mapping-end", port_at_mapping_end},
        {"segv-blocked-port", port_with_segv_blocked},
        {"reach",
         [argc, argv] {
             return argc > 2 ? reach_processes(argv[2]) : usage_status;
         }},
        {"terminal", terminal_reach},
        {"keyring", session_keyring},
        {"forged-port-fault", forged_port_fault},
        {"flood-and-spin", flood_and_spin},
        {"stop-self", stop_self},
        {"forge-trace",
         [argc, argv] {
             return argc > 2 ? forge_trace(argv[2]) : usage_status;
         }},
        {"announce-and-spin", announce_and_spin_on_ports},
        {"sigchld", child_signal_disposition},
        {"user-keyring", user_keyring},
        {"sandbox",
         [argc, argv] {
             return argc > 2 ? sandbox_view(argv[2]) : usage_status;
         }},
        {"flood-output", flood_output},
        {"signal-frame-lost", signal_frame_lost},
        {"single-step", single_step},
        {"bad-return",
         [argc, argv] {
             return argc > 2 ? bad_signal_return(argv[2]) : usage_status;
         }},
        {"memory-bound", memory_bound},
        {"refused-calls",
         [argc, argv] {
             return argc > 2 ? refused_calls(argv[2]) : usage_status;
         }},
        {"exit",
         [argc, argv] {
             int status = 0;
             if (argc > 2) {
                 std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), status);
             }
             return status;
         }},
    };
    const auto scenario = argc > 1 ? scenarios.find(argv[1]) : scenarios.end();
    if (scenario == scenarios.end()) {
        static_cast<void>(std::fputs("trap_fixture: name a scenario\n", stderr));
        return usage_status;
    }
    return scenario->second();
}
