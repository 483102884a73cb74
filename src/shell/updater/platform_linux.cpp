// The Linux side of the updater.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "shell/updater/platform.h"

namespace velna::shell::updater {

namespace {

// Enough of an ELF header to tell the file's class, byte order and machine.
constexpr std::size_t ELF_IDENT_AND_MACHINE = 20;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_all(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// The first bytes of a file, or nullopt when it cannot be read or is shorter.
std::optional<std::array<uint8_t, ELF_IDENT_AND_MACHINE>> read_head(const std::string& path) {
    std::array<uint8_t, ELF_IDENT_AND_MACHINE> head{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != head.size()) return std::nullopt;
    return head;
}

// Same magic, class (32/64-bit), byte order and machine field: a package
// built for another processor would leave a program that cannot start.
bool same_machine(std::span<const uint8_t> package, const std::array<uint8_t, ELF_IDENT_AND_MACHINE>& current) {
    if (package.size() < ELF_IDENT_AND_MACHINE) return false;
    static constexpr uint8_t magic[] = {0x7f, 'E', 'L', 'F'};
    if (std::memcmp(package.data(), magic, sizeof magic) != 0) return false;
    // e_ident[4] class, e_ident[5] byte order; e_machine at offset 18.
    return package[4] == current[4] && package[5] == current[5] && package[18] == current[18] &&
           package[19] == current[19];
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Gives the unnamed file open as `fd` a fresh temporary name in `folder`,
// written into `temp` (which ends with "XXXXXX").
Result<void> link_unnamed(int fd, const std::string& folder, std::string& temp) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    const std::string from = "/proc/self/fd/" + std::to_string(fd);
    const std::size_t tail = temp.size() - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = tail; i < temp.size(); ++i)
            temp[i] = letters[random() % (sizeof letters - 1)];
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
        if (errno != EEXIST) return Error{errno_text("the package cannot be named")};
    }
    return Error{"no free temporary name in " + folder};
}

}  // namespace

void remove_stale_install_files(const std::string& executable) {
    const std::string folder = folder_of(executable);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dir_fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, INSTALL_TEMP_PREFIX.size()) != INSTALL_TEMP_PREFIX) continue;
        // Only this user's own regular files: a folder shared with others
        // may hold theirs.
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

std::string platform_target() { return "linux"; }

std::string platform_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
#error "name this processor architecture for the update endpoint"
#endif
}

Result<std::string> running_executable() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return Error{"the running program cannot be found"};
    path.resize(static_cast<std::size_t>(n));
    return path;
}

Result<void> install_package(const std::string& executable, std::span<const uint8_t> package) {
    struct stat current {};
    if (::stat(executable.c_str(), &current) != 0 || !S_ISREG(current.st_mode))
        return Error{errno_text("the installed program cannot be read")};
    const auto head = read_head(executable);
    if (!head) return Error{"the installed program cannot be read"};
    if (!same_machine(package, *head)) return Error{"the package is not a program for this machine"};

    const std::string folder = folder_of(executable);
    // The package is written into a file without a name where the file
    // system allows it, so that a process killed while writing leaves
    // nothing behind; it gets a name only once it is whole, just before the
    // rename. Elsewhere it is written under its temporary name from the start.
    std::string temp = folder + "/" + std::string(INSTALL_TEMP_PREFIX) + "XXXXXX";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool unnamed = fd >= 0;
    if (!unnamed) fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Error{errno_text("the program's folder cannot be written")};

    // The new file keeps the old one's permissions, and can always be run
    // by its owner.
    const mode_t mode = (current.st_mode & 0777) | S_IXUSR;
    std::string failure;
    bool named = !unnamed;
    if (!write_all(fd, package)) {
        failure = errno_text("the package cannot be written");
    } else if (::fsync(fd) != 0) {
        failure = errno_text("the package cannot be flushed to disk");
    } else if (::fchmod(fd, mode) != 0) {
        failure = errno_text("the package cannot be made executable");
    } else if (unnamed) {
        if (auto link = link_unnamed(fd, folder, temp); !link) failure = link.error().message;
        else named = true;
    }
    if (::close(fd) != 0 && failure.empty()) failure = errno_text("the package cannot be written");
    if (failure.empty() && ::rename(temp.c_str(), executable.c_str()) != 0)
        failure = errno_text("the program cannot be replaced");
    if (!failure.empty()) {
        if (named) ::unlink(temp.c_str());
        return Error{failure};
    }

    // The rename is done; flushing the folder makes it survive a power cut.
    // A failure here changes nothing for the running system.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace velna::shell::updater
