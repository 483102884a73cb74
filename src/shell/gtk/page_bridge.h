// The page bridge of one window: the page interface in the page's own world,
// the relay in a private world that alone sees the host's message handler,
// and delivery of events to the page. Calls arrive on the user-interface
// thread and are checked by GtkShellApp::handle_page_call against the grants,
// with the window's label and the address its web view shows at receipt.
#pragma once

#include <string>

namespace velna::shell::gtk {

class GtkShellApp;
class GtkShellWindow;

void install_page_bridge(GtkShellApp& app, GtkShellWindow& window);

// Hands one event to the page's listener. The message is JSON text passed as
// a function argument, never spliced into script text. User-interface thread.
void deliver_to_page(GtkShellApp& app, GtkShellWindow& window, const std::string& message);

}  // namespace velna::shell::gtk
