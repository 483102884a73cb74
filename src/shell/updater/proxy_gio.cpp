/*
 * Asks GIO's default proxy resolver for an address's proxies and turns the first one libcurl can
 * speak into libcurl's proxy text. curl_proxy_form maps one resolver answer by its scheme prefix,
 * compared without regard to case. system_proxy_for walks the resolver's list in order and returns
 * the first entry that maps, or an error when none does.
 */
#include "shell/updater/proxy.h"

#include <gio/gio.h>

#include <array>
#include <memory>
#include <utility>

namespace velna::shell::updater {

namespace {

// Releases the NULL-terminated string array that g_proxy_resolver_lookup returns once the
// unique_ptr holding it goes away.
struct StrvDeleter {
    void operator()(gchar** strv) const { g_strfreev(strv); }
};

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> curl_proxy_form(std::string_view gio_proxy) {
    if (starts_with_ci(gio_proxy, "direct://")) return std::string();
    // GIO's names for the kinds it speaks, and libcurl's for the same.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> KINDS{{
        {"http://", "http://"},
        {"https://", "https://"},
        {"socks://", "socks5h://"},
        {"socks5://", "socks5h://"},
        {"socks4a://", "socks4a://"},
        {"socks4://", "socks4://"},
    }};
    for (const auto& [gio, curl] : KINDS) {
        if (!starts_with_ci(gio_proxy, gio)) continue;
        const std::string_view rest = gio_proxy.substr(gio.size());
        if (rest.empty() || rest.front() == ':' || rest.front() == '/') return std::nullopt;
        return std::string(curl) + std::string(rest);
    }
    return std::nullopt;
}

Result<std::string> system_proxy_for(const std::string& url) {
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    if (!resolver) return Error{"no proxy resolver"};
    g_autoptr(GError) error = nullptr;
    // No cancellable is passed, so the lookup blocks until the resolver answers.
    std::unique_ptr<gchar*, StrvDeleter> proxies(g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error));
    // The resolver's message may quote a proxy address with its credentials;
    // it is not passed on.
    if (!proxies) return Error{"the system's proxy for this address cannot be found"};
    // Entries that cannot be mapped are skipped; an empty list falls through to the error below.
    for (gchar** entry = proxies.get(); *entry; ++entry) {
        if (auto form = curl_proxy_form(*entry)) return std::move(*form);
    }
    return Error{"the system's proxy for this address is of a kind the updater cannot use"};
}

}  // namespace velna::shell::updater
