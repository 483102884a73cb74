// Short-lived worker threads of the secondary windows: one per new detail
// window and one per shake.
#pragma once

#include <functional>

#include "shell/app.h"

namespace velna {

// Starts `body` on a new detached thread. A thread that cannot be started
// means the process has run out of resources: it ends at once with the
// message "failed to spawn thread" on the standard error stream.
void start_worker(shell::App& app, std::function<void()> body);

}  // namespace velna
