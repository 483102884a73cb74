#include "shell/updater/updater_service.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <utility>

#include "shell/app.h"
#include "shell/updater/minisign.h"
#include "shell/updater/platform.h"
#include "shell/updater/release.h"
#include "shell/updater/version.h"

namespace velna::shell::updater {

namespace {

void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// What every run of the service shares: the configuration as given and the
// facts about this process found at start.
struct ServiceContext {
    UpdaterConfig config;
    Limits limits;
    Result<std::string> executable;
    std::string target = platform_target();
    std::string arch = platform_arch();
};

class CurlUpdater final : public Updater {
public:
    CurlUpdater(std::shared_ptr<const ServiceContext> context, std::vector<std::string> endpoints,
                PublicKey key, SemVer current, TlsTrust trust)
        : context_(std::move(context)),
          endpoints_(std::move(endpoints)),
          key_(key),
          current_(std::move(current)),
          trust_(std::move(trust)) {}

    Result<std::optional<Update>> check() override {
        Limits limits = context_->limits;
        limits.max_body = MAX_DESCRIPTION_BYTES;
        limits.total_timeout = std::min(limits.total_timeout, DESCRIPTION_TIMEOUT);
        const std::string platform = context_->target + "-" + context_->arch;
        Error last{"no update endpoint"};
        // The first endpoint that answers usably decides; the others are
        // there for when it does not.
        for (const auto& url : endpoints_) {
            auto response = http_get(url, {"Accept: application/json"}, trust_, limits);
            if (!response) {
                last = response.error();
                continue;
            }
            const auto& body = response.value().body;
            auto answer = read_check_answer(response.value().status,
                                            std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                                            platform, current_);
            if (answer && answer.value()) {
                if (auto bound = bound_to_signature(*answer.value(), platform); !bound) answer = bound.error();
            }
            if (answer) return answer;
            last = answer.error();
        }
        return last;
    }

    Result<VerifiedPackage> download(const Update& update, const DownloadProgress& progress) override {
        auto signature = read_signature(update.signature);
        if (!signature) return signature.error();

        Limits limits = context_->limits;
        limits.max_body = MAX_PACKAGE_BYTES;
        auto response = http_get(update.url, {"Accept: application/octet-stream"}, trust_, limits, progress);
        if (!response) return response.error();
        const long status = response.value().status;
        if (status < 200 || status > 299)
            return Error{"the package's address answered status " + std::to_string(status)};

        auto& package = response.value().body;
        if (auto verified = verify_package(signature.value(), update.version, package); !verified)
            return verified.error();
        return VerifiedPackage{update.version, std::move(package), update.signature};
    }

    Result<void> install(const VerifiedPackage& package) override {
        if (!context_->executable) return context_->executable.error();
        // Checked again as at the download: whoever hands the package over
        // is not trusted to have kept it intact or to name its version.
        auto signature = read_signature(package.signature);
        if (!signature) return signature.error();
        if (auto verified = verify_package(signature.value(), package.version, package.bytes); !verified)
            return verified.error();
        return install_package(context_->executable.value(), package.bytes);
    }

    Result<void> download_and_install(const Update& update) override {
        // The executable is looked for first, so that nothing is downloaded
        // for an install that cannot happen.
        if (!context_->executable) return context_->executable.error();
        return Updater::download_and_install(update);
    }

private:
    // The package's signature verifies and its trusted comment names
    // `version`, this platform and a version newer than the running one.
    Result<void> verify_package(const Signature& signature, const std::string& version,
                                std::span<const uint8_t> bytes) const {
        if (auto verified = verify(key_, signature, bytes); !verified) return verified.error();
        return check_trusted_comment(signature.trusted_comment, version, context_->target + "-" + context_->arch,
                                     current_);
    }

    // The version and platform the description announces are the ones the
    // release key signed: whoever controls the answer (the server, or a
    // holder of the extra certificate's key) cannot offer an older signed
    // build as a newer version. Checked before announcing the release, with
    // the trusted comment's own signature, which needs no package.
    Result<void> bound_to_signature(const Update& update, const std::string& platform) const {
        auto signature = read_signature(update.signature);
        if (!signature) return signature.error();
        if (auto verified = verify_trusted_comment(key_, signature.value()); !verified) return verified.error();
        return check_trusted_comment(signature.value().trusted_comment, update.version, platform, current_);
    }

    std::shared_ptr<const ServiceContext> context_;
    std::vector<std::string> endpoints_;
    PublicKey key_;
    SemVer current_;
    TlsTrust trust_;
};

class CurlUpdaterService final : public UpdaterService {
public:
    explicit CurlUpdaterService(std::shared_ptr<const ServiceContext> context) : context_(std::move(context)) {}

    Result<std::unique_ptr<Updater>> build() override {
        // The first build comes from the running instance's first check, at
        // start and before any install: what an install killed on its way
        // left beside the executable goes now.
        std::call_once(cleaned_, [this] {
            if (context_->executable) remove_stale_install_files(context_->executable.value());
        });
        const UpdaterConfig& config = context_->config;
        auto key = read_public_key_config(config.pubkey);
        if (!key) return Error{"the update public key is unusable: " + key.error().message};
        auto current = parse_semver(config.current_version);
        if (!current) return Error{"the current version \"" + config.current_version + "\" is not SemVer"};
        if (config.endpoints.empty()) return Error{"no update endpoint"};

        std::vector<std::string> endpoints;
        for (const auto& endpoint : config.endpoints) {
            std::string url = fill_endpoint(endpoint, context_->target, context_->arch, config.current_version);
            if (!https_url_host(url)) return Error{"the update endpoint is not an https address: " + url};
            endpoints.push_back(std::move(url));
        }

        TlsTrust trust;
        trust.extra_pem = config.server_cert_pem;
        if (!trust.extra_pem.empty()) {
            auto host = https_url_host(config.server_origin);
            if (!host) return Error{"the server origin is not an https address"};
            trust.server_host = *host;
        }
        return std::unique_ptr<Updater>(std::make_unique<CurlUpdater>(
            context_, std::move(endpoints), key.value(), std::move(*current), std::move(trust)));
    }

private:
    std::shared_ptr<const ServiceContext> context_;
    std::once_flag cleaned_;
};

}  // namespace

std::string fill_endpoint(std::string endpoint, const std::string& target, const std::string& arch,
                          const std::string& current_version) {
    replace_all(endpoint, "{{target}}", target);
    replace_all(endpoint, "{{arch}}", arch);
    replace_all(endpoint, "{{current_version}}", current_version);
    return endpoint;
}

std::shared_ptr<UpdaterService> make_updater_service(UpdaterConfig config) {
    auto context = std::make_shared<ServiceContext>(ServiceContext{std::move(config), Limits{}, running_executable()});
    return std::make_shared<CurlUpdaterService>(std::move(context));
}

std::shared_ptr<UpdaterService> make_updater_service(UpdaterConfig config, Limits limits, std::string executable) {
    auto context = std::make_shared<ServiceContext>(
        ServiceContext{std::move(config), limits, Result<std::string>(std::move(executable))});
    return std::make_shared<CurlUpdaterService>(std::move(context));
}

}  // namespace velna::shell::updater

namespace velna::shell {

std::vector<std::string> UpdaterService::restart_arguments(App& app) const {
    return restart_arguments_ ? restart_arguments_(app) : app.args();
}

}  // namespace velna::shell
