/*
 * Takes root's ids and capabilities from the calling process, then asks the kernel whether that
 * worked instead of relying on the return values alone. The ids go first, the capability sets
 * next, and the check comes last.
 */
#include "support/unprivileged.hpp"

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>

namespace kestimar::testing {

bool is_unprivileged()
{
    uid_t real = 0;
    uid_t effective = 0;
    uid_t saved = 0;
    // The saved id counts as well: a process whose saved id is 0 could make itself root again.
    if (::getresuid(&real, &effective, &saved) != 0 || real == 0 || effective == 0 || saved == 0) {
        return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
    if (::syscall(SYS_capget, &header, data.data()) != 0) {
        return false;
    }
    // Version 3 splits each 64-bit capability set over two 32-bit words, so both have to be empty.
    for (const auto& word : data) {
        if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) {
            return false;
        }
    }
    return true;
}

bool shown_as_effective(int capability)
{
    std::ifstream status{"/proc/self/status"};
    constexpr std::string_view label = "CapEff:";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(label)) {
            constexpr int hexadecimal = 16;
            // The mask is hexadecimal: with 0000000000020000 shown, bit 17 is set and the others
            // are clear.
            return (std::stoull(line.substr(label.size()), nullptr, hexadecimal) >> capability & 1U) != 0;
        }
    }
    return false;
}

// What setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all
// --no-new-privs does, done here so that it can be checked before anything runs.
bool drop_privileges()
{
    if (::geteuid() == 0) {
        // The user id changes last, because without root's id the process could no longer change
        // its groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0) {
            return false;
        }
    }
    // Whoever we are now: keep no inheritable capability and gain none at exec.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> none{};
    return ::syscall(SYS_capset, &header, none.data()) == 0 &&
           ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && is_unprivileged();
}

} // namespace kestimar::testing
