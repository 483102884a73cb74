// Per-monitor DPI. The process declares itself per-monitor aware (version 2
// where the system has it), so that Win32 speaks physical pixels everywhere
// and tells each window the DPI of the monitor it is on. The functions that
// say so came with Windows 10; they are looked up at run time and the
// system DPI stands in where they are missing.
#pragma once

#include <windows.h>

namespace velna::shell::win32 {

// Called once, before the first window exists.
void enable_per_monitor_dpi();

UINT system_dpi();
UINT window_dpi(HWND hwnd);
UINT monitor_dpi(HMONITOR monitor);
// AdjustWindowRectEx for the given DPI.
void adjust_window_rect(RECT& rect, DWORD style, DWORD ex_style, UINT dpi);

}  // namespace velna::shell::win32
