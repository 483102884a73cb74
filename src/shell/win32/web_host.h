// The seam between a Windows window and the web engine that fills it. The
// window owns one WebHost for its client area; the host loads the page,
// carries the page bridge, and tells the window what the page does. The
// engine behind it (WebView2) is not part of this build: an executable
// without a WebHostFactory says so at start and ends (see win32_builder).
//
// Contract:
// - Everything here runs on the user-interface thread: the factory, every
//   member of WebHost, and every callback of WebHostEvents.
// - `on_call` gets each call of the page's bridge as it arrived (JSON text
//   {id, op, args}) with the address of the document that made it, and
//   answers it synchronously: the answer's JSON text, or an Error whose
//   message rejects the page's promise. A host never answers a call of a
//   sub-frame: the bridge lives in the top frame only.
// - `on_commit` is called when a new document replaces the old one, with
//   its address; page calls are judged by it from then on.
// - `on_new_window` decides a page's request for another window (a link
//   with a target, window.open): true lets the engine open it, false
//   refuses it and nothing opens. `on_navigation` decides a navigation of
//   the top frame the same way, before it starts.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/result.h"

namespace velna::shell::win32 {

struct WebHostEvents {
    std::function<Result<std::string>(const std::string& message, const std::string& document_url)> on_call;
    std::function<void(const std::string& url)> on_commit;
    std::function<void(const std::string& title)> on_title;
    std::function<bool(const std::string& url)> on_new_window;
    std::function<bool(const std::string& url)> on_navigation;
};

struct WebHostOptions {
    std::string label;  // the window's label
    bool transparent = false;
    // The page scripts, installed into the top frame of every document
    // before the page's own scripts run: the page interface, and the link
    // opener where the window may use it.
    std::string page_script;
};

class WebHost {
public:
    virtual ~WebHost() = default;
    // Starts loading `url` in the top frame.
    virtual Result<void> navigate(const std::string& url) = 0;
    // Hands one bridge message (JSON text: an event for a page listener) to
    // the page of the current document.
    virtual Result<void> deliver(const std::string& message) = 0;
    // The engine's area follows the window's client area.
    virtual void resize(const RECT& client) = 0;
    // The address the top frame shows now ("" before the first load).
    virtual std::string url() const = 0;
};

class WebHostFactory {
public:
    virtual ~WebHostFactory() = default;
    // A host filling `parent`'s client area. The host keeps `events` and
    // calls them until it is destroyed.
    virtual Result<std::unique_ptr<WebHost>> create(HWND parent, const WebHostOptions& options,
                                                    WebHostEvents events) = 0;
};

// The factory this executable was built with, or null when it has none.
// Defined once per executable: no_web_host.cpp for the client as it is
// built here, a fake in the backend's tests.
std::unique_ptr<WebHostFactory> make_web_host_factory();

}  // namespace velna::shell::win32
