// The proxy of the updater's transfers on Linux: the one the desktop's
// settings name for each address, as the web views use it.
//
// GIO's default proxy resolver answers (glib-networking: GNOME's proxy
// settings in a GNOME session, otherwise libproxy, which reads the usual
// environment variables such as https_proxy and no_proxy). The web views ask
// the same resolver, so a page, the update check and the download go
// through the same proxy, or all go direct.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace velna::shell::updater {

// The proxy for `url` in the form libcurl's CURLOPT_PROXY takes: an empty
// text for a direct connection. Fails when the resolver fails or names only
// proxies libcurl cannot speak; the transfer must then not go direct behind
// the user's back. May block (a proxy auto-configuration script is fetched
// and run); called on the updater's own threads only.
Result<std::string> system_proxy_for(const std::string& url);

// One answer of GIO's resolver ("direct://", "http://host:port",
// "socks://host:port"...) in libcurl's form: "" for direct, nullopt for a
// kind libcurl cannot speak. GIO's SOCKS 5 proxies resolve names at the
// proxy, so libcurl is asked to do the same (socks5h).
std::optional<std::string> curl_proxy_form(std::string_view gio_proxy);

}  // namespace velna::shell::updater
