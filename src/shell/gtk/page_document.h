// One document in a window's web view, from the commit of its load to the
// commit of the next one (or the window's end): the context of every call
// the document makes, and what lives exactly as long as it does. Touched on
// the user-interface thread only; work that outlives a call holds a
// weak_ptr and drops its outcome once the document has gone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/page/page_resources.h"
#include "shell/updater.h"

namespace velna::shell::gtk {

// What a channel of the document was opened for: the operation that granted
// it ("event.listen", "app.registerListener"...), and for "event.listen" the
// event name it hears.
struct Subscription {
    std::string operation;
    std::string event;
};

// The most channels one document may have open.
inline constexpr std::size_t MAX_DOCUMENT_CHANNELS = 1024;

struct PageDocument {
    uint64_t id = 0;     // unique in the process, never reused
    std::string uri;     // the address committed
    std::string origin;  // as the document's own scripts read location.origin
    // Channels the page named and hears callbacks on: key -> subscription.
    std::map<std::string, Subscription> channels;
    // The newest release found by this document's last updater.check, and
    // the verified package of its last updater.download.
    std::optional<Update> update;
    std::shared_ptr<const VerifiedPackage> package;
    // Images, menus and tray icons the page created; released when the
    // document goes (and earlier by the window, see GtkShellWindow).
    ResourceTable resources;
};

using PageDocumentPtr = std::shared_ptr<PageDocument>;

}  // namespace velna::shell::gtk
