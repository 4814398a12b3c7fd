/*
 * Starts programs with a changed environment and their output on pipes, either collecting
 * everything until they end or handing the running process to the caller. Both ways prepare argv
 * and environment before fork, so the child only rewires descriptors and calls execve. The
 * remaining functions find a built tool, check who may execute it, look up a process's state in
 * /proc and split captured text into lines.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace kestimar::testing {

namespace {

constexpr auto helper_bound = std::chrono::seconds{60};
// The shell's status for a command that could not be run; a child whose seccomp filter fails to
// install ends with it too.
constexpr int exec_failed_status = 127;

// A seccomp filter that answers every ptrace call with EPERM.
bool deny_ptrace()
{
    // Jumps count from the following instruction. A foreign architecture skips two, landing on
    // ALLOW, because call numbers mean something only per architecture; SYS_ptrace skips one, over
    // ALLOW, to the EPERM result.
    std::array<sock_filter, 6> program{{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    }};
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process. Both settings
    // survive execve, so they bind the program that is started.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes)
{
    std::vector<std::string> result;
    for (char** entry = ::environ; *entry != nullptr; ++entry) {
        const std::string_view text{*entry};
        bool replaced = false;
        for (const auto& [name, value] : changes) {
            // The '=' must follow directly: a change to TZ drops "TZ=UTC0" but keeps "TZDIR=/x".
            replaced =
                replaced || (text.starts_with(name) && text.size() > name.size() && text[name.size()] == '=');
        }
        if (!replaced) {
            result.emplace_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers borrow the strings' buffers, so the vector must outlive them and stay unmodified
// until execve. The closing null is the end mark execve needs.
std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ProcessResult run_process(const ProcessRun& run)
{
    std::vector<std::string> argv_strings = run.argv;
    std::vector<std::string> environment_strings = environment_with(run.environment);
    const std::vector<char*> argv = pointers_to(argv_strings);
    const std::vector<char*> envp = pointers_to(environment_strings);

    std::array<int, 2> out{};
    std::array<int, 2> err{};
    // Close-on-exec keeps the original pipe ends out of the new program; the copies dup2 makes
    // lack the flag and stay open as its output.
    if (pipe2(out.data(), O_CLOEXEC) != 0 || pipe2(err.data(), O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (run.deny_ptrace && !deny_ptrace()) {
            _exit(exec_failed_status);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(exec_failed_status);
    }
    // While the parent held a write end, read would never report end of file and the loop would
    // run to its deadline.
    close(out[1]);
    close(err[1]);

    ProcessResult result;
    // Both pipes are polled together, since a child blocked on one full pipe would never finish
    // the other.
    std::array<pollfd, 2> streams{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
    std::array<std::string*, 2> into{&result.out, &result.err};
    const auto deadline = std::chrono::steady_clock::now() + helper_bound;
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.hung = true;
            kill(child, SIGKILL);
            break;
        }
        if (poll(streams.data(), streams.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (std::size_t index = 0; index < streams.size(); ++index) {
            if (streams[index].fd < 0 || streams[index].revents == 0) {
                continue;
            }
            std::array<char, 4096> buffer{};
            const ssize_t got = read(streams[index].fd, buffer.data(), buffer.size());
            if (got > 0) {
                into[index]->append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(streams[index].fd);
                // poll ignores negative descriptors, and the loop ends once both are -1.
                streams[index].fd = -1;
            }
        }
    }
    for (const pollfd& stream : streams) {
        if (stream.fd >= 0) {
            close(stream.fd);
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed at the deadline gives 128 + 9 = 137.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Standard error stays the caller's own. The caller takes over both the descriptor and the child,
// to be closed and reaped; if no pipe can be made, both fields stay -1.
StartedProcess start_process(const ProcessRun& run)
{
    std::vector<std::string> argv_strings = run.argv;
    std::vector<std::string> environment_strings = environment_with(run.environment);
    const std::vector<char*> argv = pointers_to(argv_strings);
    const std::vector<char*> envp = pointers_to(environment_strings);
    std::array<int, 2> out{};
    if (pipe2(out.data(), O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(exec_failed_status);
    }
    close(out[1]);
    return {child, out[0]};
}

bool process_has_ended(int pid)
{
    std::ifstream stat{"/proc/" + std::to_string(pid) + "/stat"};
    std::string text;
    if (!std::getline(stat, text)) {
        return true;
    }
    // "PID (COMM) STATE ...": the state follows the last parenthesis.
    const auto close = text.rfind(") ");
    // The command name may itself hold ") ", hence the search from the right: "42 (a) b) Z 1"
    // gives 'Z', a zombie.
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

std::string built_program(std::string_view name)
{
    const char* directory = std::getenv("KESTIMAR_BIN");
    return std::string{directory != nullptr ? directory : "."} + "/" + std::string{name};
}

bool runnable_by_anyone(const std::string& path)
{
    struct stat status {};
    // For "/a/b/tool" this checks "/a" and "/a/b" for the search permission of others. Starting at
    // 1 skips the leading slash, which would give an empty path that stat rejects.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (stat(path.substr(0, slash).c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) {
            return false;
        }
    }
    return stat(path.c_str(), &status) == 0 && (status.st_mode & S_IXOTH) != 0;
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

} // namespace kestimar::testing
