// The rule for pages that ask for a new window (a link with a target, or a
// script that opens one) in the task and order windows: the program never
// lets a second web view open. Addresses of the four schemes below go to the
// desktop's default browser, mail or telephony program; the rest is dropped.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace velna {

inline constexpr std::array<std::string_view, 4> EXTERNAL_SCHEMES = {"http", "https", "mailto", "tel"};

// The scheme of an absolute address, in lower case, or "" when the text does
// not begin with one.
std::string url_scheme(std::string_view url);

// The new-window handler of every detail window: hands an address of one of
// `EXTERNAL_SCHEMES` to the opener service, ignoring its failure, and always
// answers deny, so that no window is created and the page stays as it is.
shell::NewWindowDecision handle_new_window_request(shell::App& app, const std::string& url);

}  // namespace velna
