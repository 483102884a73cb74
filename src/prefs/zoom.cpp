/*
 * Stores the main window's zoom level as short decimal text in a file in the app data folder.
 * parse_zoom_text and zoom_text convert that text to a level and back. read_main_zoom falls back
 * to shell::ZOOM_DEFAULT on any problem. write_main_zoom writes a ".new" file next to the real one
 * and renames it over it, ignoring every failure.
 */
#include "prefs/zoom.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "prefs/markers.h"
#include "shell/zoom.h"

namespace velna {

namespace {
// Anything longer is not a level this program wrote.
constexpr std::size_t MAX_ZOOM_TEXT = 32;

// The bytes are taken as UTF-8 through std::u8string, so a folder name with non-ASCII characters
// is not read in the narrow native encoding.
std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
}  // namespace

std::optional<double> parse_zoom_text(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    if (text.empty() || text.size() > MAX_ZOOM_TEXT) return std::nullopt;
    // Digits and one point only: no sign, exponent, "inf" or "nan".
    if (text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
    double level = 0;
    // Fixed format and the end check reject partial reads. "1.2.3" stops at the second point and
    // is rejected, and a lone "." fails to parse.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return shell::valid_zoom_level(level);
}

std::string zoom_text(double level) {
    char buffer[MAX_ZOOM_TEXT];
    // With no precision given, to_chars writes the shortest text that reads back to the same
    // double: 1.25 becomes "1.25". A value that does not fit the buffer is written as "1".
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, level, std::chars_format::fixed);
    if (error != std::errc()) return "1";
    return std::string(buffer, end);
}

double read_main_zoom(const shell::App& app) {
    const auto dir = app_data_dir(app);
    if (!dir) return shell::ZOOM_DEFAULT;
    std::ifstream in(utf8_path(*dir) / MAIN_ZOOM_FILE, std::ios::binary);
    if (!in) return shell::ZOOM_DEFAULT;
    std::string text;
    text.resize(MAX_ZOOM_TEXT + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return parse_zoom_text(text).value_or(shell::ZOOM_DEFAULT);
}

void write_main_zoom(const shell::App& app, double level) {
    const auto dir = app_data_dir(app);
    if (!dir || !shell::valid_zoom_level(level)) return;
    create_data_dir(*dir);
    const auto path = utf8_path(*dir) / MAIN_ZOOM_FILE;
    auto temporary = path;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << zoom_text(level);
        out.flush();
        // The stream is checked after the flush, so a failed write removes the temporary file and
        // the old file stays untouched.
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) std::filesystem::remove(temporary, error);
}

}  // namespace velna
