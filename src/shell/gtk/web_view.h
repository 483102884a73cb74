// Web views and their shared web context: website data kept per user under
// the application identifier, the extra server certificate trusted for the
// server's host only, and the rendering mode chosen for this machine.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace velna::shell::gtk {

class GtkShellApp;

// The context every view of the application uses. Returns null (and fills
// `error`) when the configured certificate cannot be read.
WebKitWebContext* create_web_context(const GtkShellApp& app, std::string& error);

// A new web view with its own content manager (the page bridge needs one per
// view to know which window a call comes from). When `related` is set, the
// new view shares its web process. Returns a floating reference.
WebKitWebView* create_web_view(GtkShellApp& app, WebKitWebView* related);

// Turns on spell checking in the pages' text fields, with the dictionaries
// Enchant finds for the user's languages (shell/spelling.h). With none, it
// stays off: no underline and no message. Loading dictionaries takes a
// moment, so this waits until the first page is there. User-interface
// thread.
void start_spell_checking(WebKitWebContext* context);

// The host name of an https origin such as "https://host:8443".
std::string origin_host(const std::string& origin);

// The origin of the document at `uri` as WebKit serialises it, the way the
// document's own scripts read location.origin ("https://host:8443"); "null"
// for an address without one (about:blank, data:).
std::string document_origin(const std::string& uri);

}  // namespace velna::shell::gtk
