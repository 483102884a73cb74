// What the server's pages may ask of the shell. The program has no page
// operations of its own: pages reach it only through the event bus, which
// these grants open to the main window and the popup and close to every
// other window.
#pragma once

#include <array>
#include <string_view>

#include "shell/page/grants.h"

namespace velna {

// Windows of the first grant: the main window and the notification popup.
inline constexpr std::array<std::string_view, 2> MAIN_GRANT_WINDOWS = {"main", "notif"};
// Windows of the second grant: the task and order windows.
inline constexpr std::array<std::string_view, 2> DETAIL_GRANT_WINDOWS = {"order-*", "task-*"};

// The addresses the opener service may open for a page.
inline constexpr std::array<std::string_view, 4> OPENER_SCOPE = {"mailto:*", "tel:*", "http://*", "https://*"};

// Both grants, each entry once for the application's own origin and once for
// the pages of the chat server (SERVER_ORIGIN + "/*").
shell::Grants page_grants();

}  // namespace velna
