// Self-update: the updater service checks the chat server for a newer signed
// release, downloads it, verifies its minisign signature and installs it.
//
// Contract:
// - The service is put into managed state at start-up; the program looks it
//   up there (`state().get<UpdaterService>()`) and builds a fresh Updater for
//   each run. Nothing survives from one run to the next.
// - Every member may be called from any thread, and blocks: a check or a
//   download goes over the network. Transfers give up on a server that does
//   not connect or that stops sending, so no call blocks for ever.
// - Failures come back as values with a short reason; nothing is retried,
//   shown or logged.
// - download and download_and_install change nothing on disk unless the package arrived
//   whole and its signature verified; a failure at any step leaves the
//   installed program exactly as it was. On success the new version is on
//   disk and the running process is still the old one: restarting is the
//   caller's move.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace velna::shell {

class App;

// A release newer than the running version. The program reads `version`
// and hands the rest back to download_and_install untouched.
struct Update {
    std::string version;    // as the server wrote it, e.g. "1.0.12"
    std::string url;        // the package's https address
    std::string signature;  // the whole text of the package's minisign signature file
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

// A package that arrived whole and whose signature verified against the
// configured public key, with that signature, so that install can check it
// again rather than trust whoever hands it over.
struct VerifiedPackage {
    std::string version;
    std::vector<uint8_t> bytes;
    std::string signature;  // as in Update
};

// Bytes received so far, and the whole length when the server said it.
using DownloadProgress = std::function<void(uint64_t received, std::optional<uint64_t> total)>;

class Updater {
public:
    virtual ~Updater() = default;
    // Asks the update endpoint. No value: the running version is the newest.
    virtual Result<std::optional<Update>> check() = 0;
    // Downloads the package and verifies it against the configured public
    // key; nothing is written. `progress`, when set, is called on the
    // calling thread as bytes arrive.
    virtual Result<VerifiedPackage> download(const Update& update, const DownloadProgress& progress) = 0;
    // Verifies the package again and installs it in place of the running
    // program.
    virtual Result<void> install(const VerifiedPackage& package) = 0;
    // download, then install.
    virtual Result<void> download_and_install(const Update& update) {
        auto package = download(update, {});
        if (!package) return package.error();
        return install(package.value());
    }
};

class UpdaterService {
public:
    virtual ~UpdaterService() = default;
    // An updater from the configuration (endpoints, public key, current
    // version). Fails when the configuration is not usable.
    virtual Result<std::unique_ptr<Updater>> build() = 0;

    // Held by whoever installs, from the install to the restart into the new
    // version, so that two installs never write beside the executable at
    // once and a restart never replaces the process under an install.
    std::mutex& install_lock() { return install_mutex_; }

    // The argument list (as App::args() gives it) to restart with into a
    // version just installed, whoever installed it. The program decides it,
    // since only the program knows what its arguments mean; set once, before
    // anything can install. Unset: the process's own arguments.
    using RestartArguments = std::function<std::vector<std::string>(App&)>;
    void set_restart_arguments(RestartArguments arguments) { restart_arguments_ = std::move(arguments); }
    std::vector<std::string> restart_arguments(App& app) const;

private:
    std::mutex install_mutex_;
    RestartArguments restart_arguments_;
};

}  // namespace velna::shell
