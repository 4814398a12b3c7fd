#include "trap/sandbox/run_user.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "trap/unique_fd.hpp"

namespace kestimar {

namespace {

constexpr uid_t range_size = last_run_uid - first_run_uid + 1;
constexpr mode_t root_only_folder = 0700;
constexpr mode_t written_by_others = 0022;
constexpr mode_t claim_file_mode = 0600;
// The one file of claims in the folder.
constexpr const char* claim_file_name = "claims";

// Where a service manager records the ids it has handed out for services.
constexpr std::string_view service_manager_claims = "/run/systemd/dynamic-uid/";

bool named_by_system(uid_t id)
{
    return ::getpwuid(id) != nullptr || ::getgrgid(static_cast<gid_t>(id)) != nullptr;
}

bool claimed_by_service_manager(uid_t id)
{
    const std::string path = std::string{service_manager_claims} + std::to_string(id);
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Whether a process runs with the id as its user or group: its folder in
// /proc belongs to its effective user and group. (A process that made itself
// not dumpable shows root's instead; reading every process's status would
// see that one too, and costs more than all the rest of the sandbox.)
bool used_by_a_process(uid_t id)
{
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) {
        return true; // unknown: taken as used
    }
    bool used = false;
    while (const dirent* entry = ::readdir(processes)) {
        struct stat status {};
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' &&
            ::fstatat(::dirfd(processes), entry->d_name, &status, 0) == 0 &&
            (status.st_uid == id || status.st_gid == static_cast<gid_t>(id))) {
            used = true;
            break;
        }
    }
    ::closedir(processes);
    return used;
}

// The claims' folder, made when it is not there; refused unless it is
// root's own and no one else may write it, since whoever may write it
// could hold claims back or force one.
UniqueFd open_claim_folder(std::string& failure)
{
    if (::mkdir(claim_folder, root_only_folder) != 0 && errno != EEXIST) {
        failure = std::string{"cannot make "} + claim_folder + ": " + std::strerror(errno);
        return {};
    }
    UniqueFd folder{::open(claim_folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (!folder.is_open()) {
        failure = std::string{"cannot open "} + claim_folder + ": " + std::strerror(errno);
        return {};
    }
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0 || status.st_uid != 0 ||
        (status.st_mode & written_by_others) != 0) {
        failure = std::string{claim_folder} + " is not a folder that root alone may write";
        return {};
    }
    return folder;
}

} // namespace

RunUidChoice choose_run_uid(std::size_t start, const std::function<bool(uid_t)>& named,
                            const std::function<ClaimOutcome(uid_t)>& claim)
{
    for (uid_t step = 0; step < range_size; ++step) {
        const auto id = static_cast<uid_t>(first_run_uid + (start + step) % range_size);
        if (named(id)) {
            continue;
        }
        const ClaimOutcome outcome = claim(id);
        if (outcome == ClaimOutcome::claimed) {
            return {id, false};
        }
        if (outcome == ClaimOutcome::failed) {
            return {std::nullopt, false};
        }
    }
    return {std::nullopt, true};
}

ClaimOutcome UidClaim::take(int folder_fd, uid_t id, UidClaim& claim)
{
    UniqueFd file{::openat(folder_fd, claim_file_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                           claim_file_mode)};
    if (!file.is_open()) {
        return ClaimOutcome::failed;
    }
    // One byte of the file an id, locked on this open file: the lock holds
    // against every other open of the file, this process's own too, and the
    // kernel drops it when the file's last descriptor closes, however the
    // trap ends, so a killed trap leaves nothing held and nothing to remove.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(id);
    lock.l_len = 1;
    if (::fcntl(file.get(), F_OFD_SETLK, &lock) != 0) {
        return errno == EAGAIN || errno == EACCES ? ClaimOutcome::taken : ClaimOutcome::failed;
    }
    claim = UidClaim{};
    claim.fd_ = std::move(file);
    return ClaimOutcome::claimed;
}

RunUserClaim claim_run_user()
{
    RunUserClaim result;
    const UniqueFd folder = open_claim_folder(result.failure);
    const int folder_fd = folder.get();
    if (folder_fd < 0) {
        return result;
    }
    UidClaim held;
    int error = 0;
    const auto claim = [&](uid_t id) {
        if (claimed_by_service_manager(id)) {
            return ClaimOutcome::taken;
        }
        const ClaimOutcome outcome = UidClaim::take(folder_fd, id, held);
        error = errno;
        // Checked once claimed: a process that starts using it now is not another trap's.
        if (outcome == ClaimOutcome::claimed && used_by_a_process(id)) {
            held = UidClaim{};
            return ClaimOutcome::taken;
        }
        return outcome;
    };
    // Traps started together start their search apart.
    const RunUidChoice choice = choose_run_uid(static_cast<std::size_t>(::getpid()), named_by_system, claim);
    if (choice.uid) {
        result.user = RunUser{*choice.uid, static_cast<gid_t>(*choice.uid), std::move(held)};
    } else if (choice.none_free) {
        result.failure = "no user id of " + std::to_string(first_run_uid) + "-" +
                         std::to_string(last_run_uid) + " is free for the command";
    } else {
        result.failure = std::string{"cannot claim a user id for the command in "} + claim_folder + ": " +
                         std::strerror(error);
    }
    return result;
}

} // namespace kestimar
