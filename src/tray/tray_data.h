// The tray state shared by the tray menu, the tray click and the page's
// tray updates. One instance lives in managed state for the whole process.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace velna {

struct TrayData {
    // Guards both fields. Never held while the tray handle's mutex is taken:
    // a handler locks this one, copies what it needs and releases it first.
    std::mutex mutex;
    std::string status = "online";
    uint32_t unread = 0;
};

// The payload of "velna://update-tray", once read strictly.
struct TrayUpdate {
    uint32_t unread;
    std::string status;
};

}  // namespace velna
