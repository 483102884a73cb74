// Self-update: the background check, the page's check on request, and the
// page's request to update at once. The updater service (shell/updater.h)
// does the network, the signature and the install; these flows decide what
// to ask of it and what the page hears.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "shell/app.h"
#include "shell/updater/updater_service.h"

namespace velna {

// The pause between two background checks (two hours).
inline constexpr std::chrono::seconds UPDATE_CHECK_INTERVAL{7200};

// The values of "velna://update-result".
inline constexpr char UPDATE_RESULT_UPTODATE[] = "uptodate";
inline constexpr char UPDATE_RESULT_DOWNLOADING[] = "downloading";
inline constexpr char UPDATE_RESULT_ERROR[] = "error";

// True for a build whose executable belongs to the system's package manager
// (a Debian package): the program never writes over it, so the page's
// request to update at once is refused; the checks still announce newer
// versions, which the package manager brings.
inline constexpr bool UPDATES_FROM_PACKAGE_MANAGER = BUNDLE_TYPE == "deb";

// Why a package-managed copy does not update itself, for the standard error
// stream.
inline constexpr char PACKAGE_MANAGER_UPDATE_REASON[] =
    "VELNA Chat : pas de mise à jour automatique : cette copie vient d'un paquet Debian, "
    "que seul le gestionnaire de paquets (apt) met à jour.";

// The configuration's update settings (endpoints, public key, current
// version) and the server's extra certificate, as the service takes them.
shell::updater::UpdaterConfig update_settings();

// Builds an updater and checks; when a newer version exists, emits
// "velna://update-ready" with it. Any failure ends it without an event.
void check_and_notify(shell::App& app);

// The background loop: check_and_notify at once, then after every pause.
// `sleep` pauses for the given time and returns false to end the loop
// (the real thread's never does).
void run_update_checks(shell::App& app, const std::function<bool(std::chrono::seconds)>& sleep);

// The update-check thread's body: run_update_checks with real sleeps of
// UPDATE_CHECK_INTERVAL, for the life of the process.
[[noreturn]] void update_check_thread(shell::App& app);

// Check, and when a newer version exists, hide the tray icon, download,
// verify and install it, then restart into it. The page hears, through
// "velna://update-result", exactly one of: "error"; "uptodate";
// "downloading" (then the program restarts); "downloading" then "error".
// When `package_managed`, it asks nothing of the updater: the page hears
// "error" and the reason goes to the standard error stream.
void update_now(shell::App& app, bool package_managed = UPDATES_FROM_PACKAGE_MANAGER);

// The argument list the program restarts with after an update: its own,
// without "--minimized" when the main window was shown at that moment, so
// that a program started hidden at logon and opened since comes back where
// the user was looking at it.
std::vector<std::string> restart_arguments(const std::vector<std::string>& args, bool main_window_shown);

// restart_arguments for this process now: its arguments, and whether the
// main window is shown. Every restart into an installed update uses it, the
// pages' own installs included (through the updater service).
std::vector<std::string> update_restart_arguments(shell::App& app);

// "velna://force-update": starts update_now in the background and returns
// at once. The payload is never read.
void handle_force_update(shell::App& app, const shell::Event& event);

// "velna://check-update": starts check_and_notify in the background and
// returns at once. The payload is never read.
void handle_check_update(shell::App& app, const shell::Event& event);

}  // namespace velna
