// freedesktop.org desktop entry files: the start-at-logon entry that the
// Linux backend puts in the user's XDG autostart folder. Pure text
// building, no file access.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace velna::shell {

// One argument of an Exec key, before the key file's own escaping. An
// argument with a reserved character (white space, carriage return, quotes,
// backslash, shell operators...) or an empty one is put in double quotes, with '"', '`', '$'
// and '\' escaped by a backslash; any other is left as it is. A literal '%'
// is written "%%" either way, since '%' starts a field code everywhere.
std::string quote_exec_argument(std::string_view argument);

// A value of type string in a key file: backslash, newline, tab and carriage
// return written as "\\", "\n", "\t" and "\r", and a leading space as "\s".
std::string escape_string_value(std::string_view value);

// The whole autostart entry of an application named `name` that starts the
// executable `program` (an absolute path) with `args`. Fails when a text
// cannot be carried by a desktop entry: it is not UTF-8, or it holds a
// control character other than tab, newline and carriage return.
Result<std::string> autostart_desktop_entry(std::string_view name, std::string_view program,
                                            const std::vector<std::string>& args);

}  // namespace velna::shell
