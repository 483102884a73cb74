// The updater service: builds updaters from the configuration and runs their
// checks and installs over HTTPS with libcurl, verifying packages with
// libsodium. Portable C++; the platform's part is in platform_*.cpp.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell/updater.h"
#include "shell/updater/http.h"

namespace velna::shell::updater {

struct UpdaterConfig {
    // URL templates with "{{target}}", "{{arch}}" and "{{current_version}}";
    // tried in order until one answers usably.
    std::vector<std::string> endpoints;
    // The release signer's public-key file, base64 on one line.
    std::string pubkey;
    std::string current_version;  // SemVer, e.g. "1.0.11"
    // The chat server's origin and the certificates trusted for its host in
    // addition to the system store (may be empty).
    std::string server_origin;
    std::string server_cert_pem;
};

// The largest answers accepted: a release description, and a package.
inline constexpr std::size_t MAX_DESCRIPTION_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_PACKAGE_BYTES = 256 * 1024 * 1024;
// The longest a description may take to arrive; a package has the total
// time of its Limits.
inline constexpr std::chrono::seconds DESCRIPTION_TIMEOUT{2 * 60};

// The service, with the running program's executable resolved now (before
// any update can replace it) and the default transfer time-outs.
std::shared_ptr<UpdaterService> make_updater_service(UpdaterConfig config);

// The same with the time-outs and the file to replace chosen by the caller
// (tests). The body limits and the description's time-out above are applied
// on top of `limits`.
std::shared_ptr<UpdaterService> make_updater_service(UpdaterConfig config, Limits limits,
                                                     std::string executable);

// `endpoint` with its three placeholders filled in.
std::string fill_endpoint(std::string endpoint, const std::string& target, const std::string& arch,
                          const std::string& current_version);

}  // namespace velna::shell::updater
