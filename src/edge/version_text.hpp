#pragma once

#include <string>
#include <string_view>

namespace kestimar {

// What --version prints for one of the tools: its name, the package and the
// project's version on the first line, then the copyright, the licence and
// the warranty there is not, in the form GNU tools give them.
std::string version_text(std::string_view tool_name);

} // namespace kestimar
