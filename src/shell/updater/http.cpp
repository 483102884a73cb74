/*
 * Performs the updater's HTTPS GET with libcurl, using one easy handle per hop. http_get follows
 * redirects itself. For each address it checks the scheme and host through https_url_host and asks
 * system_proxy_for for that address's proxy. It then sets the time-outs, the size limit, the body
 * sink and the optional progress callback, and adds the extra certificate only for the chat
 * server's host. A 3xx that names a target restarts the loop with that target, up to
 * max_redirects; any other answer is returned with its body. ensure_curl makes sure libcurl's
 * process-wide initialisation has run before any handle is made.
 */
#include "shell/updater/http.h"

#include "shell/updater/proxy.h"

#include <curl/curl.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

namespace velna::shell::updater {

namespace {

// The largest system certificate bundle read to add the extra certificate
// to; far above any real bundle.
constexpr std::size_t MAX_SYSTEM_BUNDLE = 16 * 1024 * 1024;

// curl_global_init runs once per process, even when callers race. Its result is remembered, so
// after a failure every later call also fails without trying again.
bool ensure_curl() {
    static std::once_flag once;
    static CURLcode status = CURLE_FAILED_INIT;
    std::call_once(once, [] { status = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return status == CURLE_OK;
}

// One deleter covers the three libcurl handle types, picked by overload, so each unique_ptr frees
// its handle with the matching cleanup call.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl allocates the returned text; it is copied into a std::string and then freed. A part the
// address lacks gives nullopt.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

// Returning fewer bytes than were handed over makes libcurl abort with a write error. This is how
// the sink's size limit stops a transfer.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* sink) {
    return static_cast<BodySink*>(sink)->append(data, size * count) ? size * count : 0;
}

using ProgressFn = std::function<void(uint64_t, std::optional<uint64_t>)>;

// Reports only when the count of bytes received has moved; a redirect's
// empty body reports nothing.
int report_progress(void* data, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    // The pair holds the caller's callback and the last count reported. It starts at 0 on every
    // hop.
    auto* state = static_cast<std::pair<const ProgressFn*, curl_off_t>*>(data);
    // libcurl also calls this while nothing arrives, so zero and repeated counts are skipped. It
    // always returns 0, so progress never cancels the transfer.
    if (received <= 0 || received == state->second) return 0;
    state->second = received;
    (*state->first)(static_cast<uint64_t>(received),
                    total > 0 ? std::optional<uint64_t>(static_cast<uint64_t>(total)) : std::nullopt);
    return 0;
}

// The system store as one PEM text, read from the bundle libcurl would use
// by default; empty when there is none to read (the CA folder, if libcurl
// has one, still applies).
std::string system_bundle(CURL* curl) {
    char* path = nullptr;
    // CURLINFO_CAINFO gives the default bundle path libcurl was built with; without one, the
    // result is empty.
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &path) != CURLE_OK || !path) return {};
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::string text;
    char chunk[65536];
    // The gcount test keeps the final short read, which sets failbit. A bundle above
    // MAX_SYSTEM_BUNDLE gives an empty text, and the blob then carries only the extra
    // certificates.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(file.gcount()));
        if (text.size() > MAX_SYSTEM_BUNDLE) return {};
    }
    return text;
}

// Calls are chained with && below, so the first option libcurl refuses ends the setup.
template <class T>
bool set(CURL* curl, CURLoption option, T value) {
    return curl_easy_setopt(curl, option, value) == CURLE_OK;
}

}  // namespace

std::optional<std::string> https_url_host(std::string_view url) {
    if (!ensure_curl()) return std::nullopt;
    std::unique_ptr<CURLU, CurlDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string text(url);
    // libcurl's parser rejects relative or malformed addresses here, before any part is read.
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
    auto host = url_part(handle.get(), CURLUPART_HOST);
    if (!scheme || *scheme != "https" || !host || host->empty()) return std::nullopt;
    // Only ASCII letters are lowered, so "API.Host" becomes "api.host" and compares equal to
    // TlsTrust::server_host.
    std::transform(host->begin(), host->end(), host->begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return host;
}

Result<Response> http_get(const std::string& url, const std::vector<std::string>& headers,
                          const TlsTrust& trust, const Limits& limits,
                          const std::function<void(uint64_t, std::optional<uint64_t>)>& progress) {
    if (!ensure_curl()) return Error{"the transfer library cannot start"};

    std::unique_ptr<curl_slist, CurlDeleter> header_list;
    for (const auto& header : headers) {
        // curl_slist_append returns the new head, or null with the old list untouched. Releasing
        // and then resetting hands ownership to the new head without freeing the shared nodes
        // twice.
        curl_slist* grown = curl_slist_append(header_list.get(), header.c_str());
        if (!grown) return Error{"out of memory"};
        header_list.release();
        header_list.reset(grown);
    }

    std::string current = url;
    // hop counts the redirects already followed. With max_redirects 5, redirects at hops 0 to 4
    // are followed and a sixth fails.
    for (int hop = 0;; ++hop) {
        auto host = https_url_host(current);
        if (!host) return Error{"not an https address: " + current};

        // Each address gets the proxy the desktop names for it (a redirect
        // may lead to a host the settings exempt). Setting it, even empty,
        // keeps libcurl from reading the environment on its own terms.
        auto proxy = system_proxy_for(current);
        if (!proxy) return proxy.error();

        // A fresh handle on every hop means no option or state from one address carries over to
        // the next.
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl) return Error{"the transfer cannot start"};
        // A new sink each hop means a redirect's body is thrown away with it.
        BodySink sink(limits.max_body);
        char detail[CURL_ERROR_SIZE] = "";
        CURL* c = curl.get();
        // Automatic following is off and both protocol lists allow only https. max keeps the
        // low-speed limit at 1 byte a second or more, because a zero limit would turn the stall
        // check off.
        bool ok = set(c, CURLOPT_URL, current.c_str()) && set(c, CURLOPT_PROTOCOLS_STR, "https") &&
                  set(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") && set(c, CURLOPT_FOLLOWLOCATION, 0L) &&
                  set(c, CURLOPT_NOSIGNAL, 1L) && set(c, CURLOPT_ERRORBUFFER, detail) &&
                  set(c, CURLOPT_CONNECTTIMEOUT_MS,
                      static_cast<long>(std::chrono::milliseconds(limits.connect_timeout).count())) &&
                  set(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::size_t>(limits.min_speed, 1))) &&
                  set(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count())) &&
                  set(c, CURLOPT_TIMEOUT_MS,
                      static_cast<long>(std::chrono::milliseconds(limits.total_timeout).count())) &&
                  set(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body)) &&
                  set(c, CURLOPT_WRITEFUNCTION, write_body) && set(c, CURLOPT_WRITEDATA, &sink) &&
                  set(c, CURLOPT_HTTPHEADER, header_list.get()) &&
                  set(c, CURLOPT_USERAGENT, "velna-chat-updater") &&
                  set(c, CURLOPT_PROXY, proxy.value().c_str());
        // The extra certificate joins the system store for the chat server's
        // host only; every other host is checked against the system store.
        if (ok && !trust.extra_pem.empty() && *host == trust.server_host) {
            // The bundle is the system store followed by the extra PEM. The newline keeps a bundle
            // that lacks a final line break from running into the first BEGIN line.
            std::string bundle = system_bundle(c);
            bundle += '\n';
            bundle += trust.extra_pem;
            // CURL_BLOB_COPY makes libcurl keep its own copy, which matters because bundle is
            // destroyed when this block ends, before the transfer runs.
            curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
            ok = set(c, CURLOPT_CAINFO_BLOB, &blob);
        }
        // libcurl keeps this object's address, so it must live until curl_easy_perform returns.
        std::pair<const ProgressFn*, curl_off_t> progress_state{&progress, 0};
        if (ok && progress) {
            ok = set(c, CURLOPT_NOPROGRESS, 0L) && set(c, CURLOPT_XFERINFOFUNCTION, report_progress) &&
                 set(c, CURLOPT_XFERINFODATA, &progress_state);
        }
        if (!ok) return Error{"the transfer cannot be set up"};

        const CURLcode done = curl_easy_perform(c);
        // An aborted write shows up only as a generic write error, so the sink's flags are checked
        // first to report the real cause.
        if (sink.too_large() || done == CURLE_FILESIZE_EXCEEDED)
            return Error{"the answer is larger than " + std::to_string(limits.max_body) + " bytes"};
        if (sink.out_of_memory()) return Error{"out of memory for the answer"};
        if (done != CURLE_OK)
            return Error{std::string(curl_easy_strerror(done)) + (detail[0] ? std::string(": ") + detail : "")};

        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        // Only a 3xx that names a target is followed; a 3xx without one is returned as a final
        // answer. CURLINFO_REDIRECT_URL is already resolved against the current address, and the
        // next pass's https_url_host rejects any target that is not https.
        if (status >= 300 && status < 400 && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
            location) {
            if (hop >= limits.max_redirects) return Error{"too many redirects"};
            current = location;
            continue;
        }
        // Every other status, 404 included, counts as success here; judging it is the caller's
        // job.
        return Response{status, std::move(sink.body())};
    }
}

}  // namespace velna::shell::updater
