// How web pages are rendered on this machine. Decided once, before GTK and
// WebKit start, from what the machine offers.
#pragma once

#include <webkit2/webkit2.h>

namespace velna::shell::gtk {

// Must run before the first web view exists (it sets WebKit's own switches).
void choose_rendering_mode();
void apply_rendering_mode(WebKitSettings* settings);
// True when a GPU render node was found and the GPU path was kept.
bool rendering_uses_gpu();

}  // namespace velna::shell::gtk
