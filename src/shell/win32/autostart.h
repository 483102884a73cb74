// Start at logon on Windows: a value named after the application identifier
// under HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run,
// whose data is the command line that starts this executable: its absolute
// path in double quotes, then the launch arguments, each quoted as
// CommandLineToArgvW reads them back.
//
// The registration is in effect when the value exists and Explorer's
// record of the user's choice (StartupApproved\Run, which Task Manager
// writes when the user disables an entry) does not mark it disabled.
// enable() clears that record, so the registration it writes is in effect.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/autostart.h"

namespace velna::shell::win32 {

inline constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t STARTUP_APPROVED_KEY[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// One argument as CommandLineToArgvW reads it back: left alone when it has
// no blank, tab or double quote and is not empty; otherwise in double
// quotes, with each quote preceded by a backslash and the backslashes that
// come before a quote (or before the closing quote) doubled.
std::wstring quote_argument(std::wstring_view argument);

// The Run value's data: the program in double quotes (a Windows path holds
// no quote), then each argument quoted as above, separated by blanks.
std::wstring run_command_line(std::wstring_view program, const std::vector<std::wstring>& args);

class RunKeyAutostart final : public Autostart {
public:
    // `root` is HKEY_CURRENT_USER but for tests; `program` is this
    // executable's absolute path.
    RunKeyAutostart(std::string identifier, std::wstring program, std::vector<std::string> launch_args,
                    HKEY root = HKEY_CURRENT_USER);

    Result<void> enable() override;
    Result<void> disable() override;
    Result<bool> is_enabled() override;

private:
    std::wstring value_name_;
    std::wstring command_line_;
    HKEY root_;
};

}  // namespace velna::shell::win32
