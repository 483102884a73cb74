#pragma once

namespace velna {

// Assembles the application on the shell and runs its event loop. Returns
// only through the process's end; a failure before the loop runs is fatal.
[[noreturn]] void run_app(int argc, char** argv);

}  // namespace velna
