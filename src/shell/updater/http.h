// HTTPS GET for the updater, with libcurl.
//
// Only https is spoken, redirects included. Certificates are checked against
// the system's store; for the chat server's host alone, the build's extra
// certificate is trusted too (companies with an internal certificate, the
// tests' throwaway server), as the web views trust it. Nothing else relaxes
// the checks. Each request goes through the proxy the desktop's settings name
// for its address (proxy.h), as the web views' requests do.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace velna::shell::updater {

// The host of an absolute https address (lower case, IPv6 in brackets), or
// nullopt when `url` is not one.
std::optional<std::string> https_url_host(std::string_view url);

struct TlsTrust {
    std::string server_host;  // the chat server's host, as https_url_host gives it
    std::string extra_pem;    // certificates trusted for that host only; may be empty
};

struct Limits {
    // Up to an established TLS session.
    std::chrono::seconds connect_timeout{30};
    // A transfer slower than `min_speed` bytes a second for this long is
    // abandoned: a server that trickles must not hold the update check (and
    // the install behind it) for ever.
    std::chrono::seconds stall_timeout{60};
    std::size_t min_speed = 4 * 1024;
    // The whole transfer, connection included, redirects each on their own.
    // Long enough for the largest package on a slow line, short enough that
    // the next check comes.
    std::chrono::seconds total_timeout{20 * 60};
    std::size_t max_body = 0;
    int max_redirects = 5;
};

struct Response {
    long status = 0;
    std::vector<uint8_t> body;
};

// Collects a response body in memory up to a size limit. A body that would
// pass the limit, or that memory cannot hold, makes append return false
// (which aborts the transfer) and leaves `too_large` or `out_of_memory` set.
class BodySink {
public:
    explicit BodySink(std::size_t limit) : limit_(limit) {}
    bool append(const char* data, std::size_t size);
    void clear() { body_.clear(); }
    std::vector<uint8_t>& body() { return body_; }
    bool too_large() const { return too_large_; }
    bool out_of_memory() const { return out_of_memory_; }

private:
    std::size_t limit_;
    std::vector<uint8_t> body_;
    bool too_large_ = false;
    bool out_of_memory_ = false;
};

// GETs `url` with the given request headers ("Accept: ..."), following up to
// `limits.max_redirects` https redirects, and returns the final status and
// body whatever the status. Fails on a transport or TLS error, a time-out
// (connection, total, or below the minimum speed), a body above
// `limits.max_body`, or too many redirects.
// `progress`, when set, hears the bytes received of the final answer's body
// and its length when known, on the calling thread.
Result<Response> http_get(const std::string& url, const std::vector<std::string>& headers,
                          const TlsTrust& trust, const Limits& limits,
                          const std::function<void(uint64_t, std::optional<uint64_t>)>& progress = {});

}  // namespace velna::shell::updater
