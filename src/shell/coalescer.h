// Requests whose latest value is all that matters (a tray image, a tooltip,
// a window icon) are gathered here and carried out at most once per frame,
// however fast they come. Any thread may update; whoever applies takes the
// whole pending state at once.
//
// update() folds a change into the pending state and tells the caller
// whether it must schedule an application: true for the first change after
// the last take(), false while one is already scheduled. take() empties the
// pending state and re-arms scheduling, so a change made during or after an
// application always gets an application of its own: the last value is
// never lost, and no change is applied after a later one.
#pragma once

#include <mutex>
#include <utility>

namespace velna::shell {

template <class Pending>
class Coalescer {
public:
    template <class Change>
    bool update(Change&& change) {
        std::lock_guard lock(mutex_);
        std::forward<Change>(change)(pending_);
        const bool schedule = !scheduled_;
        scheduled_ = true;
        return schedule;
    }

    Pending take() {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        return std::exchange(pending_, Pending{});
    }

private:
    std::mutex mutex_;
    Pending pending_{};
    bool scheduled_ = false;
};

// The interval between two applications of coalesced requests: one frame
// at 60 Hz.
inline constexpr unsigned COALESCE_FRAME_MS = 16;

}  // namespace velna::shell
