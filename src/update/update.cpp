#include "update/update.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/events.h"
#include "config/config.h"
#include "core/labels.h"

namespace velna {

namespace {

shell::Result<std::unique_ptr<shell::Updater>> build_updater(shell::App& app) {
    auto service = app.state().get<shell::UpdaterService>();
    if (!service) return shell::Error{"no updater service"};
    return service->build();
}

std::string json_text(const std::string& text) { return nlohmann::json(text).dump(); }

void emit_result(shell::App& app, const char* value) {
    shell::ignore(app.emit(EVENT_UPDATE_RESULT, json_text(value)));
}

}  // namespace

shell::updater::UpdaterConfig update_settings() {
    shell::updater::UpdaterConfig settings;
    settings.endpoints.assign(UPDATE_ENDPOINTS.begin(), UPDATE_ENDPOINTS.end());
    settings.pubkey = UPDATE_PUBKEY;
    settings.current_version = APP_VERSION;
    settings.server_origin = SERVER_ORIGIN;
    settings.server_cert_pem = build::SERVER_CERT_PEM;
    return settings;
}

void check_and_notify(shell::App& app) {
    // 1: build the updater.
    auto updater = build_updater(app);
    if (!updater) return;
    // 2: check; an error or no update ends quietly.
    auto update = updater.value()->check();
    if (!update || !update.value()) return;
    // 3: tell the pages; nothing is downloaded.
    shell::ignore(app.emit(EVENT_UPDATE_READY, json_text(update.value()->version)));
}

void run_update_checks(shell::App& app, const std::function<bool(std::chrono::seconds)>& sleep) {
    do {
        check_and_notify(app);
    } while (sleep(UPDATE_CHECK_INTERVAL));
}

void update_check_thread(shell::App& app) {
    run_update_checks(app, [](std::chrono::seconds pause) {
        std::this_thread::sleep_for(pause);
        return true;
    });
    // The loop above never ends; this keeps the promise of no return.
    for (;;) std::this_thread::sleep_for(UPDATE_CHECK_INTERVAL);
}

void update_now(shell::App& app, bool package_managed) {
    // The package manager owns this copy's executable and replaces it; the
    // program must not write over it, even when it could (run as root).
    if (package_managed) {
        std::fprintf(stderr, "%s\n", PACKAGE_MANAGER_UPDATE_REASON);
        return emit_result(app, UPDATE_RESULT_ERROR);
    }

    // 1 and 2: build and check; every failure is the same "error".
    auto updater = build_updater(app);
    if (!updater) return emit_result(app, UPDATE_RESULT_ERROR);
    auto update = updater.value()->check();
    if (!update) return emit_result(app, UPDATE_RESULT_ERROR);
    if (!update.value()) return emit_result(app, UPDATE_RESULT_UPTODATE);

    // 3: a newer version exists.
    emit_result(app, UPDATE_RESULT_DOWNLOADING);

    // 4: the tray icon goes before the download; it does not come back if
    // the update fails, only at the next start.
    if (auto tray = app.get_tray(TRAY_ID)) shell::ignore(tray->set_visible(false));

    // 5 to 7: download, verify and install, then restart into the new
    // version. A restart that cannot happen is reported like a failed
    // install; the new version then starts next time.
    // Held from the download to the restart, in the service so that the
    // pages' own installs take it too. A second run (the page asked twice)
    // waits for the first: once the first one restarts, the process is
    // replaced while the second still waits, never while it is writing its
    // package beside the executable, where a half-written file would remain.
    auto service = app.state().get<shell::UpdaterService>();
    std::lock_guard lock(service->install_lock());
    auto installed = updater.value()->download_and_install(*update.value());
    if (!installed) return emit_result(app, UPDATE_RESULT_ERROR);
    shell::Result<void> restarted = app.restart(update_restart_arguments(app));
    if (!restarted) emit_result(app, UPDATE_RESULT_ERROR);
}

std::vector<std::string> update_restart_arguments(shell::App& app) {
    bool shown = false;
    if (auto main_window = app.get_window(MAIN_LABEL)) {
        const auto visible = main_window->is_visible();
        shown = visible && visible.value();
    }
    return restart_arguments(app.args(), shown);
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& args, bool main_window_shown) {
    if (!main_window_shown) return args;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < args.size(); ++i)
        if (i == 0 || args[i] != MINIMIZED_ARG) kept.push_back(args[i]);
    return kept;
}

void handle_force_update(shell::App& app, const shell::Event&) {
    // The page asked for an update and waits for its outcome: a task that
    // cannot even start is its failure.
    if (!app.start_thread([&app] { update_now(app); })) emit_result(app, UPDATE_RESULT_ERROR);
}

void handle_check_update(shell::App& app, const shell::Event&) {
    shell::ignore(app.start_thread([&app] { check_and_notify(app); }));
}

}  // namespace velna
