#include "core/run_app.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/command_line.h"
#include "core/labels.h"
#include "core/lifecycle.h"
#include "core/setup.h"
#include "shell/backend.h"
#include "shell/updater/updater_service.h"
#include "tray/tray_data.h"
#include "update/update.h"

namespace velna {

namespace {
[[noreturn]] void fatal_startup_error(const std::string& description) {
    const std::string product(PRODUCT_NAME);
    std::fprintf(stderr, "Erreur au démarrage de %s: %s\n", product.c_str(), description.c_str());
    std::fflush(stderr);
    // Threads may already run (a setup that failed half-way); static
    // destructors must not run under them.
    _exit(EXIT_FAILURE);
}
}  // namespace

void run_app(int argc, char** argv) {
    // A terminal's "--version" or "--help" is answered before the toolkit or
    // the single-instance service is touched: it needs no display, and it
    // must neither start the application nor raise a running one.
    if (auto answer = command_line_answer(std::vector<std::string>(argv, argv + argc))) {
        const bool written = std::fputs(answer->c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
        std::exit(written ? EXIT_SUCCESS : EXIT_FAILURE);
    }

    // 1: the builder, with the shell's defaults.
    auto builder = shell::make_builder(argc, argv);

    // 2: the tray state, before anything can read it.
    builder->state().manage(std::make_shared<TrayData>());

    // 3: the platform services, single instance first so that a second
    // process is stopped before any other service starts; then the
    // notification, updater, opener and autostart services, in that order.
    builder->single_instance(handle_second_instance);
    // The pages' own notifications become desktop notifications.
    builder->notification();
    // The updater is reached through managed state; it resolves the running
    // executable now, before anything can replace it.
    auto updater = shell::updater::make_updater_service(update_settings());
    updater->set_restart_arguments(update_restart_arguments);
    builder->state().manage(updater);
    // The opener hands addresses to the desktop's default programs: the
    // pages' links, and the detail windows' new-window requests.
    builder->opener();
    builder->autostart({MINIMIZED_ARG});

    // 4: the setup hook.
    builder->setup(setup_app);

    // 5: the configuration. It is a small record of build-time constants, so
    // it is built on the main thread; no dedicated large stack is needed.
    shell::ShellConfig config = make_shell_config();

    // 6 and 7: build and run; only an error comes back.
    shell::Error error = builder->run(std::move(config));
    fatal_startup_error(error.message);
}

}  // namespace velna
