/*
 * Gives the user-interface thread a hidden message-only window whose procedure runs work posted
 * from any thread. start_ui_thread registers the class, creates the window and stores the thread
 * id and window in atomics that on_ui_thread and post_to_ui read; until it has run, posting
 * returns false. Each posted function is boxed on the heap, its pointer travels as the message's
 * lparam, and the window procedure takes it over and frees it after running it.
 */
#include "shell/win32/ui_thread.h"

#include <windows.h>

#include <atomic>

#include "shell/win32/wide.h"

namespace velna::shell::win32 {

namespace {

constexpr UINT WM_VELNA_RUN = WM_APP + 1;
constexpr wchar_t CLASS_NAME[] = L"VelnaChatUiThread";

std::atomic<DWORD> ui_thread_id{0};
std::atomic<HWND> ui_window{nullptr};

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_VELNA_RUN) {
        // Taking the box into a unique_ptr frees it once the work returns, or if the work throws.
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        (*work)();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

Result<void> register_class(const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = name;
    // A class that is already registered counts as success, so calling this again for the same
    // name does not fail.
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return Error{"cannot register a window class: " + system_message(GetLastError())};
    return {};
}

Result<void> start_ui_thread() {
    if (auto registered = register_class(CLASS_NAME, window_proc); !registered) return registered.error();
    HWND hwnd = CreateWindowExW(0, CLASS_NAME, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) return Error{"cannot create the user-interface thread's window"};
    ui_thread_id.store(GetCurrentThreadId());
    ui_window.store(hwnd);
    return {};
}

bool on_ui_thread() { return ui_thread_id.load() == GetCurrentThreadId(); }

bool post_to_ui(std::function<void()> work) {
    HWND hwnd = ui_window.load();
    if (!hwnd) return false;
    auto* boxed = new std::function<void()>(std::move(work));
    // A message that was never queued never reaches window_proc, so the box is freed here or it
    // would leak.
    if (!PostMessageW(hwnd, WM_VELNA_RUN, 0, reinterpret_cast<LPARAM>(boxed))) {
        delete boxed;
        return false;
    }
    return true;
}

}  // namespace velna::shell::win32
