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

// A DRM render node we may open is what WebKit's GPU renderer needs; without
// one it falls back to software rendering through its DMA-BUF path, which on
// such machines costs far more memory and CPU than its plain software mode.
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
        // WebKit's own switch; a value the user set already wins.
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    }
}

void apply_rendering_mode(WebKitSettings* settings) {
    if (!gpu_present)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

bool rendering_uses_gpu() { return gpu_present; }

}  // namespace velna::shell::gtk
