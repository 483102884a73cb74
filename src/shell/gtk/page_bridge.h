// The page bridge of one window: the page interface in the page's own world,
// the relay in a private world that alone sees the host's message handler,
// and deliveries to the page. Calls arrive on the user-interface thread,
// framed by the relay with the sending document's origin, and are checked by
// GtkShellApp::handle_page_call against the grants, with the window's label
// and its committed document.
#pragma once

#include <string>

namespace velna::shell::gtk {

class GtkShellApp;
class GtkShellWindow;

void install_page_bridge(GtkShellApp& app, GtkShellWindow& window);

// Hands one delivery to the page. The message is JSON text passed as a
// function argument, never spliced into script text, with the origin it was
// checked against: the relay drops it in a document of any other origin
// (one that committed after the check). User-interface thread.
void deliver_to_page(GtkShellApp& app, GtkShellWindow& window, const std::string& message,
                     const std::string& origin);

}  // namespace velna::shell::gtk
