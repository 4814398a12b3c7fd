#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "dos/dos_services.hpp"

namespace kestimar {

// The output half of DOS on a Linux process: the report goes to file
// descriptor 1 as bytes, untranslated (CR LF stay CR LF), complaints to
// standard error. The report is kept in a fixed buffer and written when the
// run ends, so a failed write is found and reported rather than lost.
// Back ends derive from it and supply the clock.
class ConsoleDos : public DosServices {
public:
    explicit ConsoleDos(std::string_view program_name, int output_fd = 1);

    void write_character(char character) final;
    void write_string(std::string_view dollar_terminated) final;
    [[nodiscard]] int terminate(int exit_status, std::string_view complaint) final;

protected:
    [[nodiscard]] std::string_view program_name() const { return program_name_; }
    // Lets a back end add its own complaints, and raise the exit status, at the end of the run.
    [[nodiscard]] virtual int finish_clock(int exit_status) { return exit_status; }

private:
    void flush();

    std::string_view program_name_;
    int output_fd_;
    int output_errno_ = 0;
    std::array<char, 256> pending_{};
    std::size_t pending_size_ = 0;
};

} // namespace kestimar
