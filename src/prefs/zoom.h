// The main window's zoom, kept from one run to the next in a small file
// beside the preference markers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace velna {

inline constexpr const char* MAIN_ZOOM_FILE = ".main-zoom";

// The level written in the file's text ("1.2"), or nothing when the text is
// not a plain decimal number within the zoom range.
std::optional<double> parse_zoom_text(std::string_view text);
// The text written for a level: the shortest decimal that reads back as it.
std::string zoom_text(double level);

// The main window's zoom at start: the kept level, or 1.0 when there is
// none, it cannot be read or it is not valid.
double read_main_zoom(const shell::App& app);
// Keeps `level` for the next start. The file is replaced whole (written
// beside it, then renamed over it), so a reader never sees half a value. A
// failure is ignored: the next start has the default zoom.
void write_main_zoom(const shell::App& app, double level);

}  // namespace velna
