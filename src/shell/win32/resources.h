// Ids of the executable's Windows resources, as the resource script
// (resources/) gives them.
#pragma once

namespace velna::shell::win32 {

// The application icon group; windows that set no icon of their own show it.
inline constexpr int APPLICATION_ICON_ID = 32512;

}  // namespace velna::shell::win32
