// The three preferences the page sets through events (start minimized,
// close to tray, start at logon), and the start-at-logon reconciliation
// that runs once at every start.
//
// Each handler reads {"enabled": boolean} leniently: only the JSON literal
// false switches a preference off. The preference is stored as a marker in
// `APP_DATA_DIR` that exists while the preference is off; when that folder
// cannot be resolved, nothing on disk changes. Every failure is silent.
#pragma once

#include <atomic>
#include <memory>

#include "shell/app.h"

namespace velna {

// "velna://set-start-minimized": off writes ".start-foreground", on deletes
// it. Takes effect at the next start with "--minimized".
void handle_set_start_minimized(shell::App& app, const shell::Event& event);

// "velna://set-close-to-tray": stores the value in `close_to_tray` first and
// always, so the next close follows it even when the marker cannot change;
// then off writes ".close-quit", on deletes it.
void handle_set_close_to_tray(shell::App& app, const std::shared_ptr<std::atomic<bool>>& close_to_tray,
                              const shell::Event& event);

// "velna://set-autostart": on enables the logon registration, then deletes
// ".autostart-disabled"; off disables it, then writes the marker. The marker
// follows the user's choice even when the registration could not change.
void handle_set_autostart(shell::App& app, const shell::Event& event);

// At start: registers start at logon when it is missing and the user has not
// turned it off through the page. Never removes a registration.
void reconcile_autostart(shell::App& app);

}  // namespace velna
