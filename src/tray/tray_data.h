// The tray state shared by the tray menu, the tray click and the page's
// tray updates. One instance lives in managed state for the whole process.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "shell/tray.h"

namespace velna {

struct TrayData {
    // Guards both fields. Never held while the tray handle's mutex is taken:
    // a handler locks this one, copies what it needs and releases it first.
    std::mutex mutex;
    std::string status = "online";
    uint32_t unread = 0;
};

// The tray handle as managed state: the shell's tray icon "velna-tray",
// behind a mutex of its own. Taken only after `TrayData`'s mutex has been
// released, never together with it.
struct TrayHandle {
    std::mutex mutex;
    shell::TrayPtr tray;
};

// The payload of "velna://update-tray", once read strictly.
struct TrayUpdate {
    uint32_t unread;
    std::string status;
};

}  // namespace velna
