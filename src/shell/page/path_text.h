// Path text as the page's path operations see it: POSIX paths, worked on as
// bytes. Only '/' and '.' mean anything, and both are ASCII, so a UTF-8
// sequence (or any other byte run) is never split or changed. No function
// here touches the file system or follows a link; ".." removes the name
// before it as text, as the shell's own "cd" does not.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velna::shell::path_text {

bool is_absolute(std::string_view path);

// Runs of '/' become one; "." parts go; ".." removes the part before it (at
// the root it is dropped, in a relative path it stays when nothing is left
// to remove). A trailing '/' is kept. "" becomes ".".
std::string normalize(std::string_view path);

// The non-empty parts joined by '/', then normalized; "." when all are empty.
std::string join(const std::vector<std::string>& parts);

// The parts taken from the last to the first until one is absolute, then
// `base` (an absolute folder) when none is; normalized, without a trailing
// '/' unless the result is the root.
std::string resolve(std::string_view base, const std::vector<std::string>& parts);

// Everything before the last part, trailing '/' ignored: "/a/b/" gives "/a",
// "a" gives ".", "/" gives "/".
std::string dirname(std::string_view path);

// The last part, trailing '/' ignored; without `suffix` at its end when it
// ends so and is longer than it.
std::string basename(std::string_view path, std::string_view suffix = {});

// From the last '.' of the last part to its end; "" when there is none or the
// only '.' starts the part (".profile"). "a." gives ".".
std::string extname(std::string_view path);

}  // namespace velna::shell::path_text
