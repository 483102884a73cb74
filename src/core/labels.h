// Window labels and the one command-line argument the program reads.
#pragma once

namespace velna {

inline constexpr const char* MAIN_LABEL = "main";
inline constexpr const char* NOTIF_LABEL = "notif";
inline constexpr const char* TASK_LABEL_PREFIX = "task-";
inline constexpr const char* ORDER_LABEL_PREFIX = "order-";
inline constexpr const char* MINIMIZED_ARG = "--minimized";
inline constexpr const char* TRAY_ID = "velna-tray";

}  // namespace velna
