// The opener service on Linux: an address handed to the desktop's default
// handler for its scheme, as GIO resolves it from the user's and the
// system's application associations (mimeapps.list, x-scheme-handler/...).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace velna::shell::gtk {

class GtkShellApp;
class GtkShellWindow;

// Starts the default handler of `url`. User-interface thread.
Result<void> launch_default_handler(const std::string& url);

// True when `url` matches one of the scope's patterns.
bool in_opener_scope(const std::vector<std::string>& scope, std::string_view url);

// Adds the link-click script to a window whose label the grants allow to
// use the opener: a click meant to open a link in a new tab or window goes
// to the default handler instead. User-interface thread, before the first
// page load.
void install_link_opener(GtkShellApp& app, GtkShellWindow& window);

}  // namespace velna::shell::gtk
