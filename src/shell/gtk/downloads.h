// Downloads on Linux. WebKit saves whatever a page asks it to download into
// the Downloads folder without a word; here a download happens only when the
// user asked for it, through a save dialog:
// - it must follow, in the same web view, a navigation started by a user
//   gesture (a click, a key) to the very address being downloaded;
// - the window's page must be one the grants give something to (the
//   server's pages in the program's windows), not a page it has navigated
//   to elsewhere;
// - a download asked for by a frame's own response (an attachment loaded in
//   an iframe) is refused, whatever the frame;
// - the save dialog (GtkFileChooserNative, so a desktop portal where there
//   is one) proposes the name the server suggests; the file is written only
//   where the user chooses, and nothing when the dialog is cancelled.
// Every other download is cancelled before any byte is written.
// User-interface thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace velna::shell::gtk {

class GtkShellApp;
class GtkShellWindow;

// Connects the context's download handling; once per web context.
void install_download_policy(GtkShellApp& app, WebKitWebContext* context);

// Watches the window's view for the user's navigations and for downloads
// asked for by frames; before the first page load.
void install_download_guard(GtkShellApp& app, GtkShellWindow& window);

}  // namespace velna::shell::gtk
