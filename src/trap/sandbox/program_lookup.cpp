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

namespace kestimar {

OpenedProgram open_program(const char* command)
{
    const auto open_regular = [](const std::string& path) -> OpenedProgram {
        const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) {
            return {-1, errno};
        }
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            return {-1, EACCES};
        }
        return {fd, 0};
    };
    if (std::strchr(command, '/') != nullptr) {
        return open_regular(command);
    }
    const char* path_variable = std::getenv("PATH");
    const std::string_view search_path =
        path_variable != nullptr ? path_variable : "/usr/local/bin:/usr/bin:/bin";
    OpenedProgram last{-1, ENOENT};
    std::size_t start = 0;
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string_view::npos) {
            end = search_path.size();
        }
        const std::string_view directory = search_path.substr(start, end - start);
        std::string candidate{directory.empty() ? "." : directory};
        candidate.append("/").append(command);
        const OpenedProgram opened = open_regular(candidate);
        if (opened.fd >= 0) {
            return opened;
        }
        if (opened.error != ENOENT && opened.error != ENOTDIR) {
            last = opened; // as execvp does: a file that is there but cannot be run is worth telling
        }
        start = end + 1;
    }
    return last;
}

bool is_script(const char* path)
{
    const OpenedProgram program = open_program(path);
    if (program.fd < 0) {
        return false;
    }
    std::array<char, 2> start{};
    const int fd = ::open(("/proc/self/fd/" + std::to_string(program.fd)).c_str(), O_RDONLY | O_CLOEXEC);
    const bool script =
        fd >= 0 && ::read(fd, start.data(), start.size()) == 2 && start[0] == '#' && start[1] == '!';
    if (fd >= 0) {
        ::close(fd);
    }
    ::close(program.fd);
    return script;
}

} // namespace kestimar
