/*
 * Keeps the trace lines of a run and delivers them to standard error or to a file. open() settles
 * the destination before the command starts and leaves it in the object's fields. keep() then
 * passes each line to the relay or appends it to text_, and write_file(), called once after the
 * run, puts that text in place. A plain or absent file is written under a temporary name and
 * renamed; anything else goes through the descriptor opened at the start.
 */
#include "trap/kept_trace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "host/standard_error.hpp"
#include "host/write_all.hpp"
#include "trap/trap_options.hpp"

namespace kestimar {

namespace {

constexpr mode_t readable_by_all = 0644;
constexpr int name_attempts = 100;

// The real file a path names, through any symbolic links; the path itself
// when nothing is there yet.
std::string real_file(const char* path)
{
    std::array<char, PATH_MAX> resolved{};
    struct stat status {};
    // Only a link in the last component is resolved here; links among the folders are followed
    // when the folder is opened. A dangling link makes realpath fail, so the path itself is
    // returned and the later rename replaces the link.
    if (::lstat(path, &status) == 0 && S_ISLNK(status.st_mode) &&
        ::realpath(path, resolved.data()) != nullptr) {
        return resolved.data();
    }
    return path;
}

// A new file of its own in the folder, with a name no one else is using.
int new_file(int folder_fd, const std::string& name, std::string& made)
{
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        // For the name out.log, process 812 and the first attempt this gives .out.log.trap-812-0.
        made = "." + name + ".trap-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        // O_EXCL fails with EEXIST on any existing name, a symbolic link included, so nothing
        // already there is opened.
        const int fd = ::openat(folder_fd, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                                readable_by_all);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    // errno is still EEXIST from the last attempt, for the caller's message.
    return -1;
}

} // namespace

std::optional<KeptTrace> KeptTrace::open(bool trace, const char* trace_file, OutputRelay& relay)
{
    KeptTrace kept{relay};
    if (trace_file == nullptr) {
        kept.on_ = trace;
        // path_ stays empty on this way out, which write_file() takes as nothing to write.
        kept.to_standard_error_ = true;
        return kept;
    }
    kept.on_ = true;
    kept.path_ = trace_file;
    const auto cannot_open = [&kept] {
        write_error_line(trap_program, "cannot open the trace file '" + kept.path_ + "'", errno);
        return std::nullopt;
    };
    struct stat status {};
    if (::stat(trace_file, &status) == 0 && !S_ISREG(status.st_mode)) {
        // Opening a FIFO for writing waits here until some process has it open for reading.
        kept.direct_fd_ = ::open(trace_file, O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (kept.direct_fd_ < 0) {
            return cannot_open();
        }
        return kept;
    }
    const std::string file = real_file(trace_file);
    const auto slash = file.rfind('/');
    // logs/a.txt gives folder logs and name a.txt; a.txt alone gives the current folder, and
    // /a.txt the root.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    kept.name_ = slash == std::string::npos ? file : file.substr(slash + 1);
    if (kept.name_.empty()) {
        // A path that ends in a slash leaves no name. No call has failed at this point, so errno
        // is set by hand for the message.
        errno = EISDIR;
        return cannot_open();
    }
    // An O_PATH descriptor serves as the base for the openat, renameat and unlinkat calls, but
    // opening it does not check that the folder can be written; the probe below does.
    kept.folder_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (kept.folder_fd_ < 0) {
        return cannot_open();
    }
    // That the trace can be written there is known now, before anything runs.
    std::string probe;
    const int fd = new_file(kept.folder_fd_, kept.name_, probe);
    if (fd < 0) {
        return cannot_open();
    }
    ::close(fd);
    ::unlinkat(kept.folder_fd_, probe.c_str(), 0);
    return kept;
}

KeptTrace::KeptTrace(KeptTrace&& other) noexcept
    : relay_(other.relay_), on_(other.on_), to_standard_error_(other.to_standard_error_),
      path_(std::move(other.path_)), folder_fd_(other.folder_fd_), name_(std::move(other.name_)),
      direct_fd_(other.direct_fd_), text_(std::move(other.text_))
{
    // The moved-from object's destructor still runs, and would otherwise close descriptors that
    // now belong to this one.
    other.folder_fd_ = -1;
    other.direct_fd_ = -1;
}

KeptTrace::~KeptTrace()
{
    for (const int fd : {folder_fd_, direct_fd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void KeptTrace::keep(std::string_view line)
{
    if (to_standard_error_) {
        // What the command has already written is queued first, so that the line lands behind it.
        relay_->take_in();
        relay_->add_to_error(line);
    } else {
        text_.append(line);
    }
}

bool KeptTrace::write_file()
{
    if (path_.empty()) {
        return true;
    }
    const auto cannot_write = [this](int error) {
        write_error_line(trap_program, "cannot write the trace file '" + path_ + "'", error);
        return false;
    };
    if (direct_fd_ >= 0) {
        const int error = write_all(direct_fd_, text_);
        return error == 0 || cannot_write(error);
    }
    std::string made;
    const int fd = new_file(folder_fd_, name_, made);
    if (fd < 0) {
        return cannot_write(errno);
    }
    int error = write_all(fd, text_);
    // close can report a write error that write_all did not see; an earlier error is kept, since
    // it is the first cause.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    // Both names are in the same folder, so the rename replaces the file in one step, and a
    // failure before it leaves the old file as it was.
    if (error == 0 && ::renameat(folder_fd_, made.c_str(), folder_fd_, name_.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlinkat(folder_fd_, made.c_str(), 0);
        return cannot_write(error);
    }
    return true;
}

} // namespace kestimar
