/*
 * Turns a command name into an O_PATH descriptor of a regular file, or an errno value when none is
 * found. The script check uses the same lookup, then opens the found file again to read its first
 * two bytes.
 */
#include "trap/sandbox/program_lookup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace kestimar {

OpenedProgram open_program(const char* command)
{
    const auto open_regular = [](const std::string& path) -> OpenedProgram {
        // O_PATH needs no read permission on the file, so a program that may be executed but not
        // read is still found.
        UniqueFd fd{::open(path.c_str(), O_PATH | O_CLOEXEC)};
        if (!fd.is_open()) {
            return {UniqueFd{}, errno};
        }
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return {UniqueFd{}, EACCES};
        }
        return {std::move(fd), 0};
    };
    if (std::strchr(command, '/') != nullptr) {
        return open_regular(command);
    }
    const char* path_variable = std::getenv("PATH");
    const std::string_view search_path =
        path_variable != nullptr ? path_variable : "/usr/local/bin:/usr/bin:/bin";
    OpenedProgram last{UniqueFd{}, ENOENT};
    std::size_t start = 0;
    // The bound includes size() so that an empty last entry counts: with "/bin:" the second pass
    // starts at 5 and tries "."; start then becomes 6 and the loop ends.
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string_view::npos) {
            end = search_path.size();
        }
        const std::string_view directory = search_path.substr(start, end - start);
        std::string candidate{directory.empty() ? "." : directory};
        candidate.append("/").append(command);
        OpenedProgram opened = open_regular(candidate);
        if (opened.fd.is_open()) {
            return opened;
        }
        if (opened.error != ENOENT && opened.error != ENOTDIR) {
            last =
                std::move(opened); // as execvp does: a file that is there but cannot be run is worth telling
        }
        start = end + 1;
    }
    return last;
}

bool is_script(const char* path)
{
    const OpenedProgram program = open_program(path);
    if (!program.fd.is_open()) {
        return false;
    }
    std::array<char, 2> start{};
    // An O_PATH descriptor cannot be read from; its /proc entry opens the same file without a
    // second path lookup.
    const UniqueFd file{
        ::open(("/proc/self/fd/" + std::to_string(program.fd.get())).c_str(), O_RDONLY | O_CLOEXEC)};
    // A file shorter than two bytes gives false.
    return file.is_open() && ::read(file.get(), start.data(), start.size()) == 2 && start[0] == '#' &&
           start[1] == '!';
}

} // namespace kestimar
