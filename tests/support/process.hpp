#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kestimar::testing {

struct ProcessResult {
    std::string standard_output;
    std::string standard_error;
    int exit_status = -1; // 128 + signal number when killed by one
};

// Where the tests find the project's executables: KESTIMAR_BIN, set by CTest.
inline std::string built_program(const std::string& name)
{
    const char* directory = std::getenv("KESTIMAR_BIN");
    if (directory == nullptr) {
        throw std::runtime_error("KESTIMAR_BIN is not set: run the tests through ctest");
    }
    return std::string{directory} + "/" + name;
}

// Runs a program to its end with both output streams captured; standard
// output may be sent to a file instead (for /dev/full).
inline ProcessResult run_process(const std::vector<std::string>& arguments, const char* output_file = nullptr)
{
    std::array<int, 2> out_pipe{};
    std::array<int, 2> err_pipe{};
    if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output_file != nullptr) {
        posix_spawn_file_actions_addopen(&actions, 1, output_file, O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    }
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::runtime_error("cannot start " + arguments[0]);
    }

    ProcessResult result;
    std::array<pollfd, 2> streams{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.standard_output, &result.standard_error};
    for (int open_streams = 2; open_streams > 0;) {
        ::poll(streams.data(), streams.size(), -1);
        for (std::size_t index = 0; index < streams.size(); ++index) {
            if (streams[index].fd < 0 || streams[index].revents == 0) {
                continue;
            }
            std::array<char, 4096> chunk{};
            const ssize_t got = ::read(streams[index].fd, chunk.data(), chunk.size());
            if (got > 0) {
                sinks[index]->append(chunk.data(), static_cast<std::size_t>(got));
            } else {
                ::close(streams[index].fd);
                streams[index].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace kestimar::testing
