// Installs a package over an executable, as the updater does, and nothing
// else: the install tests kill it at each of its system calls.
//   install_probe EXECUTABLE PACKAGE_FILE
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/updater/platform.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<uint8_t> package(std::istreambuf_iterator<char>(in), {});
    return velna::shell::updater::install_package(argv[1], package) ? 0 : 1;
}
