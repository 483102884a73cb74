// The client as these machines build it: WebView2 cannot be built or run
// here, so there is no engine to host the pages, and the builder stops at
// start with a message rather than show empty windows.
#include "shell/win32/web_host.h"

namespace velna::shell::win32 {

std::unique_ptr<WebHostFactory> make_web_host_factory() { return nullptr; }

}  // namespace velna::shell::win32
