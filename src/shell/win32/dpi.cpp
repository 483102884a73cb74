/*
 * Puts the process into per-monitor DPI awareness and answers DPI questions for windows, monitors
 * and window frames. Newer user32 and shcore entry points are looked up by name. When a lookup or
 * a call fails, the code falls back to the system DPI or to the older call that ignores DPI.
 */
#include "shell/win32/dpi.h"

namespace velna::shell::win32 {

namespace {

template <class F>
F user32_function(const char* name) {
    // GetModuleHandleW takes no reference, so nothing needs freeing. The handle is cached once for
    // each function type F.
    static HMODULE user32 = GetModuleHandleW(L"user32.dll");
    // A missing export yields null, and every caller tests for that before calling.
    return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

// MDT_EFFECTIVE_DPI of shcore's GetDpiForMonitor.
constexpr int EFFECTIVE_DPI = 0;

}  // namespace

void enable_per_monitor_dpi() {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    if (auto set_context = user32_function<SetContext>("SetProcessDpiAwarenessContext")) {
        // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then version 1.
        if (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return;
        if (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3)))) return;
    }
    // Reached when the newer call is absent or both contexts were refused. This makes the process
    // aware of the system DPI only.
    SetProcessDPIAware();
}

UINT system_dpi() {
    HDC screen = GetDC(nullptr);
    // 96 stands in when no screen DC is available, and also when the DC reports a non-positive
    // value.
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT window_dpi(HWND hwnd) {
    using GetDpiForWindow = UINT(WINAPI*)(HWND);
    if (auto get = user32_function<GetDpiForWindow>("GetDpiForWindow")) {
        // A result of 0 (for example, for an invalid window) falls through to the system DPI.
        if (const UINT dpi = get(hwnd)) return dpi;
    }
    return system_dpi();
}

UINT monitor_dpi(HMONITOR monitor) {
    using GetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    // shcore is loaded once and never freed, so the looked-up pointer stays valid for the life of
    // the process.
    static HMODULE shcore = LoadLibraryW(L"shcore.dll");
    if (shcore) {
        if (auto get = reinterpret_cast<GetDpiForMonitor>(
                reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))) {
            UINT x = 0, y = 0;
            // Only the horizontal DPI is returned. A failed call or a zero value falls back.
            if (SUCCEEDED(get(monitor, EFFECTIVE_DPI, &x, &y)) && x > 0) return x;
        }
    }
    return system_dpi();
}

void adjust_window_rect(RECT& rect, DWORD style, DWORD ex_style, UINT dpi) {
    using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    if (auto adjust = user32_function<AdjustForDpi>("AdjustWindowRectExForDpi")) {
        if (adjust(&rect, style, FALSE, ex_style, dpi)) return;
    }
    // The older call ignores dpi and uses the system DPI.
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
}

}  // namespace velna::shell::win32
