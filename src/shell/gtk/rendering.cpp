#include "shell/gtk/rendering.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace velna::shell::gtk {

namespace {
bool gpu_present = false;

// A DRM render node we may open is what WebKit's GPU renderer needs. Without
// one, WebKit's defaults still take that path: the web process composites
// with Mesa's software rasteriser and hands each frame over through shared
// memory. Measured on such a machine against WebKit's plain software mode,
// that costs about half as much memory again, four times the CPU while the
// page sits idle, and a window that stays blank for seconds after the page
// has loaded (longer still while Mesa's shader cache is cold).
bool has_usable_render_node() {
    DIR* dir = opendir("/dev/dri");
    if (!dir) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "renderD", 7) != 0) continue;
        std::string path = std::string("/dev/dri/") + entry->d_name;
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}
}  // namespace

void choose_rendering_mode() {
    gpu_present = has_usable_render_node();
    if (!gpu_present) {
        // WebKit's own switch, read once when the first view starts; a value
        // the user set already wins.
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    }
}

void apply_rendering_mode(WebKitSettings* settings) {
    // Without a GPU, either switch alone removes most of the cost and both
    // together measured best; the policy also keeps software compositing
    // away when the user turns the DMA-BUF renderer back on. With a GPU,
    // WebKit's defaults stay (the DMA-BUF renderer, acceleration always on):
    // it composites on the GPU and shares frames with this process without
    // copying them.
    if (!gpu_present)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

bool rendering_uses_gpu() { return gpu_present; }

}  // namespace velna::shell::gtk
