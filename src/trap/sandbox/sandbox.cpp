/*
 * Moves processes into fresh Linux namespaces in two stages. The trap first unshares a user
 * namespace when it is not root, then a PID namespace, and forks the init that becomes pid 1
 * there. Later the command's child unshares its mount, IPC and network namespaces and joins a new
 * session keyring. The order counts: an ordinary user gets the capabilities for the later steps
 * from the user namespace, and the init must be the first fork after the PID namespace is made.
 */
#include "trap/sandbox/sandbox.hpp"

#include <fcntl.h>
#include <linux/keyctl.h>
#include <linux/mount.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "host/write_all.hpp"

namespace kestimar {

namespace {

bool write_file(const char* path, std::string_view text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const int error = write_all(fd, text);
    ::close(fd);
    // close may overwrite errno, so the write's own error number is put back for the caller to
    // report.
    errno = error;
    return error == 0;
}

std::string refused(std::string_view what)
{
    return std::string{"cannot make the command's sandbox ("} + std::string{what} +
           " refused: " + std::strerror(errno) + "); nothing was run";
}

bool mount_fresh(const char* source, const char* target, const char* type, unsigned long flags,
                 const char* data)
{
    if (::mount(source, target, type, flags, data) == 0) {
        return true;
    }
    return errno == ENOENT; // a system without that folder: nothing there to hide
}

} // namespace

OwnIdMaps::OwnIdMaps(uid_t uid, gid_t gid)
{
    const auto print = [](std::array<char, map_room>& text, unsigned id) {
        // The fields are the id inside, the id outside and a count of one: id 1000 gives "1000
        // 1000 1\n", 12 characters. Two ten-digit ids need 24, well within map_room.
        const int length = std::snprintf(text.data(), text.size(), "%u %u 1\n", id, id);
        return length > 0 ? static_cast<std::size_t>(length) : 0;
    };
    uid_length_ = print(uid_map_, uid);
    gid_length_ = print(gid_map_, gid);
}

// setgroups must be denied before gid_map is written, since the kernel refuses that write from an
// ordinary user otherwise.
bool enter_own_user_namespace(const OwnIdMaps& maps)
{
    if (::unshare(CLONE_NEWUSER) != 0) {
        return false;
    }
    // The maps are the process's own to write only while it is dumpable,
    // for a moment before anything runs.
    const bool mapped =
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0 && write_file("/proc/self/setgroups", "deny") &&
        write_file("/proc/self/uid_map", maps.uid_map()) && write_file("/proc/self/gid_map", maps.gid_map());
    const int error = errno;
    // Dumpability is dropped whether or not the maps were written, and the saved errno then tells
    // why they were not.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        return false;
    }
    errno = error;
    return mapped;
}

std::optional<std::string> enter_run_namespaces(bool as_root)
{
    // The ids are read while the arguments are built, before the unshare: in a namespace without
    // maps getuid would give the overflow id instead.
    if (!as_root && !enter_own_user_namespace(OwnIdMaps{::getuid(), ::getgid()})) {
        return refused("a user namespace");
    }
    // This does not move the trap itself; only children forked from here on are in the new
    // namespace.
    if (::unshare(CLONE_NEWPID) != 0) {
        return refused("a PID namespace");
    }
    return std::nullopt;
}

NamespaceInit start_namespace_init()
{
    std::array<int, 2> held{};
    if (::pipe2(held.data(), O_CLOEXEC) != 0) {
        return {};
    }
    UniqueFd init_end{held[0]};
    UniqueFd trap_end{held[1]};
    const pid_t init = ::fork();
    if (init < 0) {
        return {};
    }
    if (init == 0) {
        // Holds nothing of the trap's but its end of the pipe, and waits on it:
        // the pipe ends when the trap does, however it ends.
        const auto kept = static_cast<unsigned>(held[0]);
        // With kept at 0, kept - 1 would wrap round and close the pipe too. With kept at 5,
        // descriptors 0 to 4 go, then 6 and up, among them the copy of the write end, which would
        // otherwise keep the read below from ever ending.
        if (kept > 0) {
            ::syscall(SYS_close_range, 0U, kept - 1, 0U);
        }
        ::syscall(SYS_close_range, kept + 1, ~0U, 0U);
        sigset_t all{};
        sigfillset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        char byte = 0;
        while (::read(held[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    return {init, std::move(trap_end)};
}

void end_namespace(NamespaceInit& init)
{
    // A pid of -1 would make kill signal every process the trap may signal, and 0 its own process
    // group.
    if (init.pid <= 0) {
        return;
    }
    ::kill(init.pid, SIGKILL);
    int status = 0;
    while (::waitpid(init.pid, &status, __WALL) < 0 && errno == EINTR) {
    }
    init.hold_fd.reset();
}

bool isolate_child()
{
    if (::unshare(CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWNET) != 0) {
        return false;
    }
    // Nothing mounted here reaches the trap's mounts, or comes from them.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    // The read-only flag goes on before the fresh mounts below, so that it covers what was
    // inherited and leaves the new temporary folders writable.
    mount_attr read_only{};
    read_only.attr_set = MOUNT_ATTR_RDONLY;
    if (::syscall(SYS_mount_setattr, AT_FDCWD, "/", AT_RECURSIVE, &read_only, sizeof read_only) != 0) {
        return false;
    }
    constexpr unsigned long plain = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    // A proc mount shows the PID namespace of the process that mounts it, so this must run in a
    // child forked after enter_run_namespaces. Unlike the others, a missing /proc is a failure.
    // devpts goes without MS_NODEV because its terminals are device nodes.
    return ::mount("proc", "/proc", "proc", plain, nullptr) == 0 &&
           mount_fresh("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666") &&
           mount_fresh("tmpfs", "/tmp", "tmpfs", plain, "size=16m,mode=1777") &&
           mount_fresh("tmpfs", "/var/tmp", "tmpfs", plain, "size=16m,mode=1777") &&
           mount_fresh("tmpfs", "/dev/shm", "tmpfs", plain, "size=16m,mode=1777");
}

bool join_new_session_keyring()
{
    // A null name: a new anonymous keyring, which no other process holds.
    return ::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) >= 0;
}

} // namespace kestimar
