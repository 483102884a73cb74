/*
 * Starts a worker body on a thread from the app; a thread that cannot start ends the whole
 * process.
 */
#include "windows/worker.h"

#include <cstdio>
#include <cstdlib>

namespace velna {

void start_worker(shell::App& app, std::function<void()> body) {
    if (app.start_thread(std::move(body))) return;
    std::fputs("failed to spawn thread\n", stderr);
    std::fflush(stderr);
    app.exit_now(EXIT_FAILURE);
}

}  // namespace velna
