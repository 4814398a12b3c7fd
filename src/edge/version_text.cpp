/*
 * Builds a tool's --version text from its name, the package name, the project's version and a
 * fixed licence block.
 */
#include "edge/version_text.hpp"

#include "edge/project_version.hpp"

namespace kestimar {

namespace {

constexpr std::string_view licence_lines =
    "Copyright (C) 2026 the kestimar authors.\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

} // namespace

std::string version_text(std::string_view tool_name)
{
    std::string text{tool_name};
    // The licence block ends in its own newline, so only the version needs one added.
    text.append(" (kestimar) ").append(project_version).append("\n").append(licence_lines);
    return text;
}

} // namespace kestimar
