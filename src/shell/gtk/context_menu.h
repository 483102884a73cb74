// The web views' context menu, made fit for a chat: editing and spelling
// items, copying a link's address or an image, opening a link in the
// user's browser, and nothing that would take the page away or reload it.
#pragma once

namespace velna::shell::gtk {

class GtkShellWindow;

// Filters every context menu of the window's web view. User-interface
// thread, once, when the view is built.
void install_context_menu(GtkShellWindow& window);

}  // namespace velna::shell::gtk
