// The two requests a user makes of the program from a terminal, answered
// before anything else starts: "--version" and "--help". Everything else on
// the command line is left to the application, which reads only
// "--minimized" (and a second process hands all of it to the first).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velna {

inline constexpr const char* VERSION_ARG = "--version";
inline constexpr const char* HELP_ARG = "--help";

// The text to print on standard output for `args` (the program path first),
// or nullopt when the application is to run. Like "--minimized", each
// request matches only as a whole argument, case-sensitively; the first one
// on the line decides.
std::optional<std::string> command_line_answer(const std::vector<std::string>& args);

}  // namespace velna
