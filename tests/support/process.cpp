/*
 * Runs the programs under test as child processes and gathers what they print and how they end,
 * with helpers for the files, directories and program paths that such tests need. A run is forked
 * with its output on two pipes, both are read together until they close or a time limit passes,
 * and then the child is waited for. That order matters: a child may block on a full pipe, so
 * waiting before reading could stall for good. Starting a process without waiting uses the same
 * fork but leaves the pipes and the child to the caller.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kestimar::testing {

namespace {

// Longer than any run a test makes: a run still going then has hung.
constexpr auto helper_bound = std::chrono::seconds{60};
// The status shells use for a command that cannot be run. A program that itself exits with 127
// looks the same to a test.
constexpr int exec_failed_status = 127;

// Copies this process's environment without the variables to be changed, then appends the new
// values, so no name from the changes also keeps its inherited value.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes)
{
    std::vector<std::string> result;
    for (char** entry = ::environ; *entry != nullptr; ++entry) {
        const std::string_view text{*entry};
        bool replaced = false;
        for (const auto& [name, value] : changes) {
            // The '=' must follow the name directly, or a change to TZ would also drop TZDIR.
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

// The pointers lead into the given strings, which must outlive the result and stay unmodified. The
// null at the end is how exec finds the end of the list.
std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Does not close its descriptors; whoever opens it does. Close-on-exec keeps the original ends out
// of the started program, which would otherwise hold extra write ends open.
struct Pipe {
    std::array<int, 2> ends{-1, -1};
    bool open() { return ::pipe2(ends.data(), O_CLOEXEC) == 0; }
    [[nodiscard]] int read_end() const { return ends[0]; }
    [[nodiscard]] int write_end() const { return ends[1]; }
};

// Forks and starts the run's program with standard output and error on the
// given descriptors (standard error left alone when -1).
pid_t spawn(const ProcessRun& run, int output_fd, int error_fd)
{
    // Everything that allocates memory is prepared before the fork, so the child can go on to exec
    // without building these lists itself.
    std::vector<std::string> argv_strings = run.argv;
    std::vector<std::string> environment_strings = environment_with(run.environment);
    const std::vector<char*> argv = pointers_to(argv_strings);
    const std::vector<char*> envp = pointers_to(environment_strings);

    const pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    // Opened without O_CREAT, so the file has to exist already, as /dev/full does.
    const int output = run.output_file != nullptr ? ::open(run.output_file, O_WRONLY) : output_fd;
    const int input = ::open("/dev/null", O_RDONLY);
    // The copies made by dup2 do not carry close-on-exec, so they survive into the program.
    // Failures leave by _exit, which skips the exit handlers and buffered output inherited from
    // the test binary.
    if (output < 0 || input < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(input, STDIN_FILENO) < 0 ||
        (error_fd >= 0 && ::dup2(error_fd, STDERR_FILENO) < 0)) {
        ::_exit(exec_failed_status);
    }
    // Runs in the child after the redirection and just before exec, so what it changes affects the
    // program alone. Returning false ends the child with its own status.
    if (run.prepare_child && !run.prepare_child()) {
        ::_exit(not_started);
    }
    if (run.program_fd >= 0) {
        ::fexecve(run.program_fd, argv.data(), envp.data());
    } else {
        ::execve(argv[0], argv.data(), envp.data());
    }
    ::_exit(exec_failed_status);
}

// Reads both streams to their end, or until the bound, when the child is killed.
void collect(pid_t child, std::array<pollfd, 2> streams, ProcessResult& result)
{
    std::array<std::string*, 2> into{&result.standard_output, &result.standard_error};
    const auto deadline = std::chrono::steady_clock::now() + helper_bound;
    // An ended stream has its descriptor set to -1, which poll ignores, and the loop stops once
    // both are.
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        // Worked out again each round, so the limit covers the whole run and a child that keeps
        // printing cannot extend it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.hung = true;
            ::kill(child, SIGKILL);
            break;
        }
        if (::poll(streams.data(), streams.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (std::size_t index = 0; index < streams.size(); ++index) {
            if (streams[index].fd < 0 || streams[index].revents == 0) {
                continue;
            }
            std::array<char, 4096> buffer{};
            const ssize_t got = ::read(streams[index].fd, buffer.data(), buffer.size());
            if (got > 0) {
                into[index]->append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(streams[index].fd);
                streams[index].fd = -1;
            }
        }
    }
    // After a timeout or a failed poll, streams may still be open; those that ended were closed
    // above and are skipped.
    for (const pollfd& stream : streams) {
        if (stream.fd >= 0) {
            ::close(stream.fd);
        }
    }
}

// Also asked for while the test binary is only listing its tests, where
// CTest has set nothing: a path that does not exist fails the test later.
std::string program_in(const char* directory, std::string_view name)
{
    return std::string{directory != nullptr ? directory : "."} + "/" + std::string{name};
}

} // namespace

ProcessResult run_process(const ProcessRun& run)
{
    Pipe out;
    Pipe err;
    if (!out.open() || !err.open()) {
        return {};
    }
    // The parent must close its write ends after this, or the reads would never reach the end of
    // the stream even once the child is gone.
    const pid_t child = spawn(run, out.write_end(), err.write_end());
    ::close(out.write_end());
    ::close(err.write_end());
    ProcessResult result;
    collect(child, {{{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}}}, result);
    int status = 0;
    // Also reaps a child that was killed for running too long. A signal arriving during the wait
    // only restarts it.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is reported the way shells do it: SIGKILL is 9, which gives 137.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ProcessResult run_process(const std::vector<std::string>& argv, const char* output_file)
{
    ProcessRun run;
    run.argv = argv;
    run.output_file = output_file;
    return run_process(run);
}

StartedProcess start_process(const ProcessRun& run)
{
    Pipe out;
    Pipe err;
    if (!out.open() || !err.open()) {
        return {};
    }
    const pid_t child = spawn(run, out.write_end(), err.write_end());
    ::close(out.write_end());
    ::close(err.write_end());
    // The child has not been waited for and both read ends are open; the caller has to deal with
    // all three.
    return {child, out.read_end(), err.read_end()};
}

TemporaryDirectory::TemporaryDirectory()
{
    // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
    // real path afterwards.
    std::string name = "/tmp/kestimar-test-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::system_error{errno, std::generic_category(), "mkdtemp /tmp/kestimar-test-XXXXXX"};
    }
    // mkdtemp gives access to the owner alone; this lets programs running as another user enter
    // the directory.
    if (::chmod(name.c_str(), 0755) != 0) {
        // Saved because rmdir may overwrite errno. The removal has to happen here, as no
        // destructor runs for an object whose constructor throws.
        const int error = errno;
        ::rmdir(name.c_str());
        throw std::system_error{error, std::generic_category(), "chmod 0755 " + name};
    }
    path_ = name;
}

TemporaryDirectory::~TemporaryDirectory()
{
    // Collects errors that would otherwise be thrown, which a destructor must not let out.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string file_content(const std::string& path)
{
    std::ifstream file{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

// A zombie counts as ended: it has stopped running and its entry remains only until the parent
// waits for it.
bool process_has_ended(int pid)
{
    std::ifstream stat{"/proc/" + std::to_string(pid) + "/stat"};
    std::string text;
    if (!std::getline(stat, text)) {
        return true;
    }
    // "PID (COMM) STATE ...": the state follows the last parenthesis.
    const auto close = text.rfind(") ");
    // The command name may itself contain ") ", so the search runs from the end: in "12 (a) b) Z
    // 1" the last match is followed by Z.
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

std::string built_program(std::string_view name)
{
    return program_in(std::getenv("KESTIMAR_BIN"), name);
}

// A second directory variable, when set, takes precedence, so the same tests can run against
// programs from another place.
std::string program_under_test(std::string_view name)
{
    const char* directory = std::getenv("KESTIMAR_PROGRAM_BIN");
    return directory != nullptr ? program_in(directory, name) : built_program(name);
}

// Each directory on the way needs search permission for others as well: for /a/b/c it checks /a,
// /a/b and then the file. The search starts at 1 to skip the root.
bool runnable_by_anyone(const std::string& path)
{
    struct stat status {};
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (::stat(path.substr(0, slash).c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) {
            return false;
        }
    }
    return ::stat(path.c_str(), &status) == 0 && (status.st_mode & S_IXOTH) != 0;
}

// A newline ends a line and does not begin another: "a\n\nb\n" gives a, an empty line and b. Text
// after the last newline still counts as a line.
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
