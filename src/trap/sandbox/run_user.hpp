#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "trap/unique_fd.hpp"

// The user id a trap run as root gives its command, chosen as dynamically
// allocated service users are: from the range reserved for them, named by
// no user or group of the system, used by no process and by no service
// manager's allocation, and claimed for the run's length with a lock on its
// byte of one file of claims in a folder only root may write
// (claim_folder). No other process can take a claim or hold one back: the
// kernel drops the lock with the trap, however the trap ends.

namespace kestimar {

// The first id of the range reserved for dynamically allocated users, and the last.
inline constexpr uid_t first_run_uid = 61184;
inline constexpr uid_t last_run_uid = 65519;

inline constexpr const char* claim_folder = "/run/kestimar-trap";

enum class ClaimOutcome : std::uint8_t {
    claimed,
    taken,  // another run holds it, or a process uses it
    failed, // the claim could not be made (errno)
};

struct RunUidChoice {
    std::optional<uid_t> uid; // the id claimed
    bool none_free = false;   // every id was named or taken; else a claim failed
};

// Tries the ids of the range in turn, from the start'th (modulo its size)
// on and round, skipping those that named gives (a user or group of the
// system has them), until claim takes one or fails.
[[nodiscard]] RunUidChoice choose_run_uid(std::size_t start, const std::function<bool(uid_t)>& named,
                                          const std::function<ClaimOutcome(uid_t)>& claim);

// An id's claim: a lock on the id's byte of the folder's file of claims,
// held by the file's descriptor and given up when it closes.
class UidClaim {
public:
    // Locks the id's byte (the file is made when it is not there).
    [[nodiscard]] static ClaimOutcome take(int folder_fd, uid_t id, UidClaim& claim);

private:
    UniqueFd fd_; // holds the lock
};

// The user the command runs as, with its claim.
struct RunUser {
    uid_t uid = 0;
    gid_t gid = 0;
    UidClaim claim;
};

// An id of the range, claimed for the run; else nullopt and the error
// line's text (without the program's name).
struct RunUserClaim {
    std::optional<RunUser> user;
    std::string failure;
};
[[nodiscard]] RunUserClaim claim_run_user();

} // namespace kestimar
