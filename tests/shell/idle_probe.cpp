// Asks the Linux backend's idle source once and says what answered:
//
//   idle_probe [DISPLAY]
//
// Prints "SOURCE MILLISECONDS" (SOURCE is mutter, screensaver or x11) and
// ends with status 0, or prints "error MESSAGE" and ends with status 3. The
// session bus and the display come from the environment, as for the client.
#include <cstdio>
#include <string>

#include "shell/gtk/idle.h"

int main(int argc, char** argv) {
    velna::shell::gtk::DesktopIdle idle(argc > 1 ? argv[1] : "");
    auto reading = idle.sample();
    if (!reading) {
        std::printf("error %s\n", reading.error().message.c_str());
        return 3;
    }
    std::printf("%s %llu\n", reading.value().source.c_str(),
                static_cast<unsigned long long>(reading.value().idle_ms));
    return 0;
}
