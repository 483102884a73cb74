// The setup hook: builds everything the user and the pages interact with,
// once, on the user-interface thread, in a fixed order.
#pragma once

#include "shell/app.h"

namespace velna {

shell::Result<void> setup_app(shell::App& app);

// The main window "main" on `MAIN_PAGE_URL`, shown or hidden at creation.
shell::Result<shell::WindowPtr> build_main_window(shell::App& app, bool visible);

}  // namespace velna
