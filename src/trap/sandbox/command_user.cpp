/*
 * Looks a user name up in the password database and accepts its ids only if neither is 0; a
 * separate check reads this process's own user ids, which the launched child repeats after its
 * switch.
 */
#include "trap/sandbox/command_user.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/standard_error.hpp"
#include "sim/card_command_line.hpp"
#include "trap/trap_options.hpp"

namespace kestimar {

std::optional<ChildCredentials> unprivileged_user(const char* name)
{
    errno = 0;
    const passwd* entry = ::getpwnam(name);
    if (entry == nullptr) {
        write_error_line(trap_program, std::string{"--user names no user of this system: '"} + name + "'");
        point_at_help(trap_program);
        return std::nullopt;
    }
    // Only the primary group is looked at here; the child's setgroups(0, nullptr) drops the
    // supplementary ones.
    const ChildCredentials credentials{entry->pw_uid, entry->pw_gid};
    if (const auto why = privileged_credentials(credentials)) {
        write_error_line(trap_program, std::string{"--user '"} + name + "' " + std::string{*why} +
                                           ", and the command must run unprivileged; name another user");
        point_at_help(trap_program);
        return std::nullopt;
    }
    return credentials;
}

// The answer completes the "--user 'name' ..." line; uid goes first, so 0:0 reads "is root".
std::optional<std::string_view> privileged_credentials(ChildCredentials credentials)
{
    if (credentials.uid == 0) {
        return "is root";
    }
    if (credentials.gid == 0) {
        return "has root's group (0)";
    }
    return std::nullopt;
}

bool running_privileged()
{
    return holds_a_root_id();
}

bool holds_a_root_id()
{
    uid_t real = 0;
    uid_t effective = 0;
    uid_t saved = 0;
    // A saved id of 0 counts, since seteuid could bring root back: 1000, 1000, 0 answers true.
    return ::getresuid(&real, &effective, &saved) != 0 || real == 0 || effective == 0 || saved == 0;
}

} // namespace kestimar
