// The preference markers: files in the application data folder whose mere
// existence switches a preference off.
#pragma once

#include <optional>
#include <string>

#include "shell/app.h"

namespace velna {

inline constexpr const char* START_FOREGROUND_MARKER = ".start-foreground";
inline constexpr const char* CLOSE_QUIT_MARKER = ".close-quit";
inline constexpr const char* AUTOSTART_DISABLED_MARKER = ".autostart-disabled";

// `APP_DATA_DIR`: the user's data folder joined with `APP_IDENTIFIER`,
// resolved afresh on every call; nullopt when it cannot be resolved.
std::optional<std::string> app_data_dir(const shell::App& app);

// True when a file-system entry of that name exists in `dir` (a directory
// counts); an entry that cannot be examined counts as absent.
bool marker_exists(const std::string& dir, const char* name);

// Creates `dir` with any missing parents, before a marker is written or
// deleted; a failure is ignored (the marker operation then fails as well).
void create_data_dir(const std::string& dir);
// Creates the marker, or truncates an existing one, holding the single byte
// "1". A failure is ignored.
void write_marker(const std::string& dir, const char* name);
// Removes the marker; a missing one is not an error. An entry of that name
// that is a directory cannot be deleted as a file and is left in place. A
// failure is ignored.
void delete_marker(const std::string& dir, const char* name);

// True when a start with "--minimized" leaves the main window hidden.
bool read_start_minimized(const shell::App& app);
// The initial value of `close_to_tray`.
bool read_close_to_tray(const shell::App& app);

}  // namespace velna
