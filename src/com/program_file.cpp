/*
 * Loads a whole program image into memory and checks its size before handing it over, writing one
 * error line for each refusal.
 */
#include "com/program_file.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "com/com_machine.hpp"
#include "host/standard_error.hpp"

namespace kestimar {

std::optional<std::vector<std::uint8_t>> read_program_file(const char* path)
{
    std::ifstream file{path, std::ios::binary};
    if (!file) {
        write_error_line(com_program, std::string{"cannot read "} + path, errno);
        return std::nullopt;
    }
    // Stream buffer iterators copy every byte, whitespace included. An empty file gives an empty
    // image, not nullopt.
    std::vector<std::uint8_t> image{std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
    if (file.bad()) {
        write_error_line(com_program, std::string{"cannot read "} + path, errno);
        return std::nullopt;
    }
    // An image of exactly largest_program bytes is still accepted.
    if (image.size() > largest_program) {
        write_error_line(com_program,
                         {path, " is ", std::to_string(image.size()), " bytes; a .COM program holds at most ",
                          std::to_string(largest_program)});
        return std::nullopt;
    }
    return image;
}

} // namespace kestimar
