/*
 * Converts between UTF-8 and UTF-16 in two passes: the first call asks for the length, the second
 * writes into a buffer of exactly that size. An empty input, or a length query that fails, gives
 * an empty string. It also turns system error codes into text and reads the executable's path,
 * growing the buffer until the path fits.
 */
#include "shell/win32/wide.h"

#include <windows.h>

#include <cstdio>

namespace velna::shell::win32 {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0) return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), length, nullptr,
                        nullptr);
    return out;
}

std::string system_message(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer) text = narrow(std::wstring_view(buffer, length));
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // Codes the system has no text for get the hex form instead, e.g. code 5 without a message
    // becomes "error 0x00000005".
    if (text.empty()) {
        char fallback[32];
        std::snprintf(fallback, sizeof fallback, "error 0x%08lx", code);
        text = fallback;
    }
    return text;
}

std::wstring module_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A cut-short path returns the buffer size itself, so only a length below it proves the
        // whole path fits; otherwise the buffer doubles, 260 to 520 to 1040.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        // Cut short: a longer buffer, until the whole path fits.
        path.resize(path.size() * 2);
    }
}

}  // namespace velna::shell::win32
