#include "shell/desktop_entry.h"

#include "shell/text.h"

namespace velna::shell {

namespace {

// The characters that require an Exec argument to be quoted in a desktop
// entry, and a carriage return, which a launcher might otherwise take for
// white space between arguments.
constexpr std::string_view RESERVED = " \t\n\r\"'\\><~|&;$*?#()`";

bool needs_quoting(std::string_view argument) {
    return argument.empty() || argument.find_first_of(RESERVED) != std::string_view::npos;
}

// Well-formed UTF-8 (shortest forms, no surrogates, nothing above U+10FFFF)
// without the control characters a string value may not hold.
bool is_writable_text(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            const bool control = b0 < 0x20 || b0 == 0x7F;
            if (control && b0 != '\t' && b0 != '\n' && b0 != '\r') return false;
            ++i;
            continue;
        }
        const auto decoded = decode_utf8(text.substr(i));
        if (!decoded) return false;
        i += decoded->length;
    }
    return true;
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
    const bool quoted = needs_quoting(argument);
    std::string out;
    if (quoted) out += '"';
    for (char c : argument) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quoted) out += '"';
    return out;
}

std::string escape_string_value(std::string_view value) {
    std::string out;
    // Readers drop the white space that follows "=": a leading space is
    // written "\s" so that it stays part of the value.
    std::size_t first = 0;
    if (!value.empty() && value[0] == ' ') {
        out += "\\s";
        first = 1;
    }
    for (char c : value.substr(first)) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

Result<std::string> autostart_desktop_entry(std::string_view name, std::string_view program,
                                            const std::vector<std::string>& args) {
    if (!is_writable_text(name)) return Error{"the application name cannot be written in a desktop entry"};
    if (!is_writable_text(program)) return Error{"the program path cannot be written in a desktop entry"};
    std::string command = quote_exec_argument(program);
    for (const auto& arg : args) {
        if (!is_writable_text(arg)) return Error{"an argument cannot be written in a desktop entry"};
        command += ' ';
        command += quote_exec_argument(arg);
    }
    std::string entry = "[Desktop Entry]\nType=Application\n";
    entry += "Name=" + escape_string_value(name) + "\n";
    entry += "Exec=" + escape_string_value(command) + "\n";
    entry += "Terminal=false\n";
    // GNOME's session and its "Startup Applications" switch read this key;
    // written, the switch shows on whatever the tool assumes of a missing one.
    entry += "X-GNOME-Autostart-enabled=true\n";
    return entry;
}

}  // namespace velna::shell
