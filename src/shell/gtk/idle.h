// The desktop's idle time on Linux: milliseconds since the last keyboard or
// pointer input in any application of the user's session.
//
// Sources, asked in this order on every sample:
// 1. GNOME's compositor, org.gnome.Mutter.IdleMonitor GetIdletime on the
//    session bus;
// 2. org.freedesktop.ScreenSaver GetSessionIdleTime on the session bus, read
//    as milliseconds, only when its owner is KDE's screen locker (the same
//    connection owns org.kde.screensaver): the daemons of the GNOME
//    screensaver lineage answer the same call in seconds, and the unit of
//    any other owner is not known; such a source counts as not there;
// 3. the X server's screen-saver extension. Under a Wayland session it only
//    sees input to X clients, hence the last resort.
// A source that is not there (no owner of its bus name, no such object or
// method, "not supported", no session bus, no display or extension) lets the
// next one answer. A source that is there but fails (an error reply, no
// answer within IDLE_QUERY_TIMEOUT_MS, a reply of the wrong type) fails the
// whole sample: the next source could see less of the session than it does.
//
// Thread-safety: `sample` may be called from any thread; samples are taken
// one at a time. Bus calls never start a service that is not running.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "shell/result.h"

struct _XDisplay;

namespace velna::shell::gtk {

inline constexpr int IDLE_QUERY_TIMEOUT_MS = 2000;

struct IdleReading {
    std::string source;  // "mutter", "screensaver" or "x11"
    uint64_t idle_ms = 0;
};

class DesktopIdle {
public:
    // `x_display` names the X display to ask ("" for $DISPLAY); the
    // connection is opened on the first sample that reaches the X source.
    explicit DesktopIdle(std::string x_display);
    ~DesktopIdle();
    DesktopIdle(const DesktopIdle&) = delete;
    DesktopIdle& operator=(const DesktopIdle&) = delete;

    Result<IdleReading> sample();

private:
    std::mutex mutex_;
    std::string x_display_name_;
    _XDisplay* x_display_ = nullptr;
};

}  // namespace velna::shell::gtk
