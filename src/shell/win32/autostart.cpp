/*
 * Registers this executable to start at logon by writing a command line into a per-user registry
 * value, and reads that registration back. quote_argument and run_command_line build the command
 * line once, in the constructor. After that, enable, disable and is_enabled work only on the value
 * named after the identifier under root_. enable also clears any StartupApproved record so that an
 * earlier disabling does not mask the new value. Registry failures become an Error that carries
 * the system's text for the status.
 */
#include "shell/win32/autostart.h"

#include "shell/win32/wide.h"

namespace velna::shell::win32 {

namespace {

// Every failure below reads as "what: reason", with the reason taken from the system's message for
// the status.
Error registry_error(const char* what, LSTATUS status) {
    return Error{std::string(what) + ": " + system_message(static_cast<unsigned long>(status))};
}

}  // namespace

std::wstring quote_argument(std::wstring_view argument) {
    // An empty argument must still be quoted, or it would vanish from the command line. So only a
    // non-empty argument with no blank, tab, newline, vertical tab or quote passes unchanged.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring out = L"\"";
    // Backslashes are counted, not copied, until the next character shows whether they come before
    // a quote. For example, a\"b becomes "a\\\"b": the backslash is doubled, and one more escapes
    // the quote.
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring run_command_line(std::wstring_view program, const std::vector<std::wstring>& args) {
    std::wstring line = L"\"" + std::wstring(program) + L"\"";
    // Each argument is quoted on its own, so one argument's quotes or backslashes cannot run into
    // the next.
    for (const auto& arg : args) line += L" " + quote_argument(arg);
    return line;
}

RunKeyAutostart::RunKeyAutostart(std::string identifier, std::wstring program,
                                 std::vector<std::string> launch_args, HKEY root)
    : value_name_(widen(identifier)), root_(root) {
    // The whole command line is fixed here, so every enable() on this object writes the same text.
    std::vector<std::wstring> args;
    for (const auto& arg : launch_args) args.push_back(widen(arg));
    command_line_ = run_command_line(program, args);
}

Result<void> RunKeyAutostart::enable() {
    HKEY key = nullptr;
    // RegCreateKeyExW opens the Run key, creating it if it is absent, with set-value access only.
    LSTATUS status = RegCreateKeyExW(root_, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return registry_error("cannot open the Run key", status);
    // One registry write replaces the value whole.
    status = RegSetValueExW(key, value_name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command_line_.c_str()),
                            static_cast<DWORD>((command_line_.size() + 1) * sizeof(wchar_t)));
    // The byte count includes the terminating null that REG_SZ data carries. The key is closed
    // before the status is checked, so the handle is released on both paths.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return registry_error("cannot write the Run value", status);
    // A disabling left by Task Manager would keep the new value from
    // taking effect.
    status = RegDeleteKeyValueW(root_, STARTUP_APPROVED_KEY, value_name_.c_str());
    // ERROR_FILE_NOT_FOUND means there was no approval record to clear, so it counts as success.
    // If this step fails, the Run value stays written.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return registry_error("cannot clear the startup approval", status);
    return {};
}

Result<void> RunKeyAutostart::disable() {
    // Any StartupApproved record is left alone. A missing value counts as already disabled, so
    // calling disable twice succeeds.
    const LSTATUS status = RegDeleteKeyValueW(root_, RUN_KEY, value_name_.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return registry_error("cannot remove the Run value", status);
    return {};
}

Result<bool> RunKeyAutostart::is_enabled() {
    DWORD type = 0;
    // Only the type is read, with no data buffer.
    LSTATUS status = RegGetValueW(root_, RUN_KEY, value_name_.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                                  nullptr);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return registry_error("cannot read the Run value", status);
    // Explorer starts only a text value.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // StartupApproved records the user's choice as a binary value whose
    // first byte is even for "enabled" and odd for "disabled".
    BYTE approval[64] = {};
    // size starts as the buffer's capacity and comes back as the number of bytes read. A larger
    // record makes the call fail, and the entry then counts as approved.
    DWORD size = sizeof approval;
    status = RegGetValueW(root_, STARTUP_APPROVED_KEY, value_name_.c_str(), RRF_RT_REG_BINARY, nullptr, approval,
                          &size);
    // Any failure to read the record, including its absence, leaves the registration enabled. Only
    // an odd first byte, such as 3, disables it.
    if (status == ERROR_SUCCESS && size > 0 && (approval[0] & 1) != 0) return false;
    return true;
}

}  // namespace velna::shell::win32
