// The Windows side of the updater. The package is the new executable
// itself, as on Linux; it takes the running one's place by renaming, which
// Windows allows for a program that runs (it refuses to overwrite or delete
// one): the running executable is renamed aside to "<name>.old", the new
// one renamed to its name, and the old file is deleted at the next start.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "shell/updater/platform.h"
#include "shell/win32/wide.h"

namespace velna::shell::updater {

namespace {

using win32::narrow;
using win32::widen;

constexpr wchar_t OLD_SUFFIX[] = L".old";

std::string last_error(const char* what) { return std::string(what) + ": " + win32::system_message(GetLastError()); }

// The machine field of a PE file's header, or nullopt when the bytes are
// not the start of a PE image.
std::optional<uint16_t> pe_machine(const uint8_t* bytes, std::size_t size) {
    if (size < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return std::nullopt;
    uint32_t pe_offset = 0;
    std::memcpy(&pe_offset, bytes + 0x3C, sizeof pe_offset);
    if (pe_offset > size || size - pe_offset < 6) return std::nullopt;
    if (std::memcmp(bytes + pe_offset, "PE\0\0", 4) != 0) return std::nullopt;
    uint16_t machine = 0;
    std::memcpy(&machine, bytes + pe_offset + 4, sizeof machine);
    return machine;
}

// The machine field of the installed program, read from its file.
std::optional<uint16_t> installed_machine(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::array<uint8_t, 4096> head{};
    DWORD got = 0;
    const BOOL read = ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
    CloseHandle(file);
    if (!read) return std::nullopt;
    return pe_machine(head.data(), got);
}

std::wstring folder_of(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

bool write_all(HANDLE file, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes = bytes.subspan(written);
    }
    return true;
}

}  // namespace

std::string platform_target() { return "windows"; }

std::string platform_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
#error "name this processor architecture for the update endpoint"
#endif
}

Result<std::string> running_executable() {
    const std::wstring path = win32::module_path();
    if (path.empty()) return Error{"the running program cannot be found"};
    // The executable an update put aside is free once the process that ran
    // it has ended; this start is the first chance to delete it.
    DeleteFileW((path + OLD_SUFFIX).c_str());
    return narrow(path);
}

Result<void> install_package(const std::string& executable, std::span<const uint8_t> package) {
    const std::wstring target = widen(executable);
    const auto current = installed_machine(target);
    if (!current) return Error{"the installed program cannot be read"};
    const auto machine = pe_machine(package.data(), package.size());
    if (!machine || *machine != *current) return Error{"the package is not a program for this machine"};

    // The temporary file carries INSTALL_TEMP_PREFIX, so that what a killed
    // install leaves is found and removed by the next start.
    const std::wstring temp_name = folder_of(target) + L"\\" + widen(INSTALL_TEMP_PREFIX) +
                                   std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(GetTickCount64());
    const wchar_t* temp = temp_name.c_str();
    HANDLE file = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Error{last_error("the program's folder cannot be written")};
    std::string failure;
    if (!write_all(file, package)) failure = last_error("the package cannot be written");
    else if (!FlushFileBuffers(file)) failure = last_error("the package cannot be flushed to disk");
    CloseHandle(file);
    if (!failure.empty()) {
        DeleteFileW(temp);
        return Error{failure};
    }

    const std::wstring old = target + OLD_SUFFIX;
    // A leftover of an earlier update whose process still runs cannot be
    // replaced; the rename below then fails and nothing changes.
    DeleteFileW(old.c_str());
    if (!MoveFileExW(target.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = last_error("the program cannot be replaced");
        DeleteFileW(temp);
        return Error{failure};
    }
    if (!MoveFileExW(temp, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = last_error("the program cannot be replaced");
        // The old program goes back under its name.
        MoveFileExW(old.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        DeleteFileW(temp);
        return Error{failure};
    }
    return {};
}

void remove_stale_install_files(const std::string& executable) {
    const std::wstring folder = folder_of(widen(executable));
    const std::wstring pattern = folder + L"\\" + widen(INSTALL_TEMP_PREFIX) + L"*";
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        // Plain files only: a folder or a link with that name is not ours.
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        DeleteFileW((folder + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace velna::shell::updater
