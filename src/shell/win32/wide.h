// UTF-8, the program's text, to and from UTF-16, the text of every Win32
// call the backend makes (the W functions only); and the few facts about the
// process that the backend and the updater both need.
#pragma once

#include <string>
#include <string_view>

namespace velna::shell::win32 {

// Invalid UTF-8 becomes U+FFFD, as MultiByteToWideChar does.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's message for an error code (GetLastError, HRESULT), in
// English where the system has it, without the trailing line end.
std::string system_message(unsigned long code);

// This executable's absolute path; "" when the system does not tell it.
std::wstring module_path();

}  // namespace velna::shell::win32
