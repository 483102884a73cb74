// The page bridge of one window: the page interface in the page's own world,
// the relay in a private world that alone sees the host's message handler,
// and deliveries to the page. Calls arrive on the user-interface thread,
// framed by the relay with the sending document's origin, and are checked by
// GtkShellApp::handle_page_call against the grants, with the window's label
// and its committed document.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velna::shell::gtk {

class GtkShellApp;
class GtkShellWindow;

void install_page_bridge(GtkShellApp& app, GtkShellWindow& window);

// Deliveries to the pages of one application. Each is JSON text passed to
// the relay as data, never spliced into script text, with the origin it was
// checked against: the relay drops it in a document of any other origin
// (one that committed after the check).
//
// While the program hands emissions to the pages, deliveries gather per
// window and reach each page in one script call at the next turn of the
// loop (sooner once a bound of them has gathered): one call per window and
// turn instead of one per delivery, in the same order, and never later
// than the turn after, however long a burst of emissions lasts. A delivery
// made at any other time sends what has gathered first, so that nothing
// overtakes an earlier delivery to its window; so does any other work
// posted to the user-interface thread (see set_before_posted_work).
// User-interface thread.
class PageDeliveries {
public:
    explicit PageDeliveries(GtkShellApp& app) : app_(app) {}

    // Gathering is on while the deliveries of an emission are made.
    void gather(bool on) { gathering_ = on; }
    void deliver(GtkShellWindow& window, const std::string& message, const std::string& origin);
    // Sends everything gathered, window by window.
    void flush();

private:
    struct Batch {
        const GtkShellWindow* key;
        std::weak_ptr<GtkShellWindow> window;
        // Origin and message on lines of their own, pair after pair.
        std::string text;
    };
    GtkShellApp& app_;
    std::vector<Batch> batches_;
    size_t gathered_ = 0;
    size_t gathered_bytes_ = 0;
    bool gathering_ = false;
    bool flush_posted_ = false;  // a flush waits behind what has gathered
};

}  // namespace velna::shell::gtk
