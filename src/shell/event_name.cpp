#include <algorithm>

#include "shell/app.h"

namespace velna::shell {

bool is_valid_event_name(std::string_view name) {
    // Spelled out in ASCII rather than with <cctype>, whose answers depend on
    // the process locale.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '/' || c == ':' || c == '_';
    });
}

}  // namespace velna::shell
