// HTTPS GET for the updater, with WinHTTP (see http.h for the contract).
//
// The system's certificate checks apply to every host. For the chat server's
// host alone, when the build names an extra certificate, WinHTTP is told to
// accept a certificate from an unknown authority, and the server's
// certificate is then checked here, before the answer is read: it must be
// one of the extra certificates, be signed by one of them, or chain to the
// system store. Name and date checks stay WinHTTP's.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "shell/updater/http.h"
#include "shell/win32/wide.h"

namespace velna::shell::updater {

namespace {

using win32::narrow;
using win32::widen;

// Session, connection and request handles all close through WinHttpCloseHandle. HINTERNET is a
// void pointer, hence unique_ptr<void>.
struct InternetDeleter {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

// Frees both the contexts that read_pem creates and the server certificate that WinHTTP hands out.
struct CertDeleter {
    void operator()(PCCERT_CONTEXT cert) const { CertFreeCertificateContext(cert); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertDeleter>;

// Reads GetLastError straight away, so it has to be called right after the failing call, before
// anything else can change the thread's last error.
Error failed(const char* what) { return Error{std::string(what) + ": " + win32::system_message(GetLastError())}; }

// Lowers ASCII letters only; bytes above 127 pass through unchanged.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

struct HttpsAddress {
    std::string host;  // as https_url_host gives it
    INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
    std::string path;  // path and query, at least "/"
};

std::optional<HttpsAddress> parse_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size() || lower(std::string(url.substr(0, scheme.size()))) != scheme) return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    const std::size_t authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    HttpsAddress address;
    std::string_view port_text;
    // A bracketed IPv6 literal keeps its brackets in host, the same form https_url_host gives.
    // close < 2 rejects "[]" with nothing inside, and only ":" plus a port may follow the bracket.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || close < 2) return std::nullopt;
        address.host = std::string(authority.substr(0, close + 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port_text = after.substr(1);
        }
    } else {
        // Without brackets, the first colon starts the port.
        const auto colon = authority.find(':');
        address.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    }
    if (address.host.empty()) return std::nullopt;
    // A host containing a control character, a space, a backslash or "%" rejects the whole
    // address.
    for (char c : address.host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == '%') return std::nullopt;
    // Digits only, checked after each one, so a long number stops as soon as it passes 65535. Port
    // 0 is refused, and an empty port after ":" keeps the default 443.
    if (!port_text.empty()) {
        unsigned long port = 0;
        for (char c : port_text) {
            if (c < '0' || c > '9') return std::nullopt;
            port = port * 10 + static_cast<unsigned long>(c - '0');
            if (port > 65535) return std::nullopt;
        }
        if (port == 0) return std::nullopt;
        address.port = static_cast<INTERNET_PORT>(port);
    }
    address.host = lower(address.host);
    // The fragment stays with the client.
    tail = tail.substr(0, tail.find('#'));
    address.path = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
    return address;
}

// The certificates of a PEM text, in order; malformed blocks are skipped.
std::vector<Cert> read_pem(const std::string& pem) {
    std::vector<Cert> certs;
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    // Each search resumes one character past the last BEGIN. A block with no END stops the scan,
    // while a block that fails to decode is only skipped.
    for (std::size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
        const std::size_t stop = pem.find(end, at);
        if (stop == std::string::npos) break;
        const std::string block = pem.substr(at, stop + end.size() - at);
        // The first call, with no buffer, asks for the DER size. The second fills the buffer and
        // sets size to the bytes actually written.
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                  &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  der.data(), &size, nullptr, nullptr))
            continue;
        // The Cert takes ownership of the new context and frees it; a block that does not parse as
        // a certificate is left out.
        if (PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size))
            certs.emplace_back(cert);
    }
    return certs;
}

// Builds a chain from the server's certificate with the default engine, drawing also on the
// certificates the server sent (its hCertStore). It then applies the SSL server policy for this
// host name, so an untrusted root or a name mismatch gives false. The chain is freed before the
// result is returned.
bool chains_to_system_store(PCCERT_CONTEXT server, const std::wstring& host) {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, server, nullptr, server->hCertStore, &para, 0, nullptr, &chain)) return false;
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    const BOOL checked = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
    CertFreeCertificateChain(chain);
    return checked && status.dwError == 0;
}

// Whether the server's certificate is one the extra certificates vouch
// for, or one the system store does.
bool server_trusted(HINTERNET request, const std::vector<Cert>& extra, const std::wstring& host) {
    PCCERT_CONTEXT raw = nullptr;
    DWORD size = sizeof raw;
    // WinHTTP hands back a context that the caller must free. Cert takes it over at once, so every
    // return below releases it.
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) || !raw) return false;
    Cert server(raw);
    // An extra certificate vouches for the server when it is the server's certificate itself, or
    // when it issued it: its subject matches the server's issuer and its key verifies the server
    // certificate's signature. Only that one level is checked; deeper chains fall to the system
    // check.
    for (const auto& cert : extra) {
        if (CertCompareCertificate(X509_ASN_ENCODING, server->pCertInfo, cert->pCertInfo)) return true;
        if (CertCompareCertificateName(X509_ASN_ENCODING, &server->pCertInfo->Issuer, &cert->pCertInfo->Subject) &&
            CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                              const_cast<CERT_CONTEXT*>(server.get()), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                              const_cast<CERT_CONTEXT*>(cert.get()), 0, nullptr))
            return true;
    }
    // Even with unknown-authority errors switched off for this request, a server with a publicly
    // trusted certificate is accepted.
    return chains_to_system_store(server.get(), host);
}

// The first call only asks for the size in bytes. A missing header shows as an error other than
// ERROR_INSUFFICIENT_BUFFER and gives nullopt.
std::optional<std::wstring> header(HINTERNET request, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    // size now holds the bytes written, so the resize drops any room left past the text.
    value.resize(size / sizeof(wchar_t));
    return value;
}

// A Location header resolved against the address it came from.
std::string resolve_location(const std::string& base, const HttpsAddress& from, const std::string& location) {
    // Three forms. "//host/x" gets "https:" in front. Anything containing "://" is used as it is,
    // and the next pass's parse_https rejects targets that are not https. The rest are resolved
    // against the current origin, keeping a non-default port.
    if (location.rfind("//", 0) == 0) return "https:" + location;
    if (location.find("://") != std::string::npos) return location;
    std::string origin = "https://" + from.host;
    if (from.port != INTERNET_DEFAULT_HTTPS_PORT) origin += ":" + std::to_string(from.port);
    if (!location.empty() && location.front() == '/') return origin + location;
    std::string path = from.path.substr(0, from.path.find('?'));
    (void)base;
    // A relative target replaces the last path segment, the query removed first: from "/a/b?q",
    // the target "y" gives "/a/y".
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

DWORD milliseconds(std::chrono::seconds seconds) {
    // Clamps at MAXDWORD, so a very large limit cannot wrap into a short one.
    return static_cast<DWORD>(std::min<long long>(std::chrono::milliseconds(seconds).count(), MAXDWORD));
}

}  // namespace

std::optional<std::string> https_url_host(std::string_view url) {
    auto address = parse_https(url);
    if (!address) return std::nullopt;
    return address->host;
}

Result<Response> http_get(const std::string& url, const std::vector<std::string>& headers, const TlsTrust& trust,
                          const Limits& limits,
                          const std::function<void(uint64_t, std::optional<uint64_t>)>& progress) {
    std::wstring extra_headers;
    // Each line ends in CRLF. The block is passed as a null-terminated string with length -1
    // below.
    for (const auto& line : headers) extra_headers += widen(line) + L"\r\n";
    // Parsed once per call and reused on every hop. A PEM with no usable certificate leaves the
    // list empty, which turns the extra trust off.
    const std::vector<Cert> extra = read_pem(trust.extra_pem);

    // With automatic proxy, WinHTTP picks the system's proxy for each address itself.
    Internet session(WinHttpOpen(L"velna-chat-updater", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        // Before Windows 8.1 the system's proxy settings are read this way.
        session.reset(WinHttpOpen(L"velna-chat-updater", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (!session) return failed("the transfer cannot start");
    // Connecting and the TLS handshake (which WinHTTP counts as sending)
    // share the connect time-out; every wait for the server's bytes is
    // bounded by the stall time-out.
    const DWORD connect = milliseconds(limits.connect_timeout);
    const DWORD stall = milliseconds(limits.stall_timeout);
    // The four values are the resolve, connect, send and receive time-outs, so name resolution
    // also falls under the connect limit.
    if (!WinHttpSetTimeouts(session.get(), static_cast<int>(connect), static_cast<int>(connect),
                            static_cast<int>(connect), static_cast<int>(stall)))
        return failed("the transfer cannot be set up");
    // Waiting for the answer's headers has a time-out of its own (90 s by
    // default, none in some implementations); the TLS handshake waits under
    // it too.
    DWORD response_wait = stall;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_wait, sizeof response_wait);
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    // Only TLS 1.2 is enabled for this session. The results of these two option calls are not
    // checked.
    WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);

    std::string current = url;
    // hop counts the redirects already followed. With max_redirects 5, the sixth redirect fails.
    for (int hop = 0;; ++hop) {
        auto address = parse_https(current);
        if (!address) return Error{"not an https address: " + current};
        // WinHttpConnect wants an IPv6 literal without brackets, so they are stripped here.
        // address->host keeps them for the comparison with trust.server_host.
        const std::wstring host = widen(address->host.front() == '[' ? address->host.substr(1, address->host.size() - 2)
                                                                   : address->host);
        // Each hop opens its own connection and request, and the previous hop's handles close when
        // the loop comes round.
        Internet connection(WinHttpConnect(session.get(), host.c_str(), address->port, 0));
        if (!connection) return failed("cannot reach the server");
        const std::wstring path = widen(address->path);
        Internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
        if (!request) return failed("the transfer cannot be set up");
        WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_wait, sizeof response_wait);
        // Redirects are followed here, one by one, so that each target is
        // checked to be https.
        DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
        // The extra trust applies only when at least one certificate parsed and the host equals
        // the chat server's host exactly, lower case with any IPv6 brackets.
        const bool extra_trust = !extra.empty() && address->host == trust.server_host;
        if (extra_trust) {
            // With this flag set, server_trusted below is the only trust decision for this host,
            // so it must run before anything of the answer is read.
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
            if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
                return failed("the transfer cannot be set up");
        }
        // Length -1 tells WinHTTP the header block is null-terminated and to measure it itself.
        if (!WinHttpSendRequest(request.get(), extra_headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS
                                                                     : extra_headers.c_str(),
                                extra_headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0,
                                0))
            return failed("the request failed");
        // Runs after sending, once the handshake is done, and before WinHttpReceiveResponse. An
        // untrusted server's answer is never read, and the request handle closes on return.
        if (extra_trust && !server_trusted(request.get(), extra, host))
            return Error{"the server's certificate is not trusted"};
        if (!WinHttpReceiveResponse(request.get(), nullptr)) return failed("no answer from the server");

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return failed("the answer has no status");
        // A 3xx without a Location header falls through and is returned like any other answer,
        // body included.
        if (status >= 300 && status < 400) {
            if (auto location = header(request.get(), WINHTTP_QUERY_LOCATION)) {
                if (hop >= limits.max_redirects) return Error{"too many redirects"};
                // The target's scheme is checked on the next pass, through parse_https.
                current = resolve_location(current, *address, narrow(*location));
                continue;
            }
        }
        std::optional<uint64_t> total;
        if (auto length = header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH)) {
            const unsigned long long declared = std::wcstoull(length->c_str(), nullptr, 10);
            // A declared length above max_body fails before any body byte is read. Otherwise it
            // becomes the total passed to progress.
            if (declared > limits.max_body)
                return Error{"the answer is larger than " + std::to_string(limits.max_body) + " bytes"};
            total = declared;
        }
        // The sink still enforces max_body for answers that declare no length, or a wrong one.
        BodySink sink(limits.max_body);
        // Reads go in 64 KiB pieces into one buffer that is reused for every read.
        std::vector<char> chunk(64 * 1024);
        for (;;) {
            DWORD read = 0;
            if (!WinHttpReadData(request.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &read))
                return failed("the answer was cut off");
            // A successful read of zero bytes marks the end of the body.
            if (read == 0) break;
            if (!sink.append(chunk.data(), read)) {
                if (sink.out_of_memory()) return Error{"out of memory for the answer"};
                return Error{"the answer is larger than " + std::to_string(limits.max_body) + " bytes"};
            }
            // Reported after every piece, with the running total so far, on the calling thread.
            if (progress) progress(sink.body().size(), total);
        }
        // Any status other than a followed redirect is returned as it is, for the caller to judge.
        return Response{static_cast<long>(status), std::move(sink.body())};
    }
}

}  // namespace velna::shell::updater
