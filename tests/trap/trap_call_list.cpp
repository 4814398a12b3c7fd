// The command's system call list as the trap holds it, one call a line, for
// the checks of the boot unit and the docs against it (tests/packaging):
//   allowed NAME LIMIT   (LIMIT: none, or the condition on its arguments)
//   ends-run NAME        (a call that would start a process or thread)
//   absent NAME          (answered ENOSYS, untraced)
#include <cstdio>
#include <string>

#include "trap/sandbox/process_confinement.hpp"

int main()
{
    std::string list;
    for (const kestimar::AllowedCall& call : kestimar::allowed_calls()) {
        list.append("allowed ")
            .append(call.name)
            .append(" ")
            .append(kestimar::limit_name(call.limit))
            .append("\n");
    }
    for (const std::string_view name : kestimar::process_starting_calls()) {
        list.append("ends-run ").append(name).append("\n");
    }
    for (const std::string_view name : kestimar::absent_calls_of_command()) {
        list.append("absent ").append(name).append("\n");
    }
    return std::fputs(list.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}
