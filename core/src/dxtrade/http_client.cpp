/*
 * Wraps a pool of libcurl easy handles in an HTTP client. send builds the header list, borrows a
 * handle and calls perform once per hop, following same-origin redirects itself under one
 * deadline. perform sets every option afresh, runs the transfer and resets the handle before it
 * goes back to the pool. Failures return as HttpFailure, holding either a transport message or the
 * failing response. Flags on it tell whether an at-most-once request may have been delivered and
 * whether the session was refused. abort sets a flag that both the progress callback and send
 * read.
 */
#include "http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kestrel::dxtrade {

namespace {

CURL* easy(void* p) { return static_cast<CURL*>(p); }

bool global_init_ok() {
    // The function-local static runs curl_global_init once, on the first call and thread-safely.
    // Later calls return the stored outcome, even a failed one.
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Case folding covers ASCII letters only; all other bytes must match exactly.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool has_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) return true;
    }
    return false;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Trailing CR and LF go as well as blanks, since curl hands each header line over with its
    // line ending.
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Collects the Set-Cookie values of the last response of a redirect chain.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* cookies = static_cast<std::vector<std::string>*>(user);
    std::string_view line(data, size * count);
    // A status line starts a new response, so Set-Cookie values from an earlier response on the
    // same transfer, such as an interim one, are dropped.
    if (line.starts_with("HTTP/")) {
        cookies->clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos &&
                                            iequals(trim(line.substr(0, colon)), "set-cookie")) {
        cookies->emplace_back(trim(line.substr(colon + 1)));
    }
    // Returning the full size tells curl every byte was handled; any other value would abort the
    // transfer.
    return size * count;
}

// Where a body goes while it is read: an answer beyond the cap is cut off and the request fails,
// so a hostile or broken server cannot fill the memory.
struct BodySink {
    std::string* body;
    bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    // Example with a 25-byte cap: 10 bytes stored plus a 20-byte chunk makes 30, so the chunk is
    // dropped whole and the transfer fails.
    if (sink->body->size() + n > kMaxResponseBytes) {
        sink->too_large = true;
        return 0;  // curl stops the transfer with a write error
    }
    sink->body->append(data, n);
    return n;
}

constexpr const char* kAbortedText = "Session closed";

// Asked by libcurl between reads (at least once a second while a transfer waits).
int on_progress(void* aborted, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which perform reports
    // as the session-closed text.
    return static_cast<std::atomic<bool>*>(aborted)->load() ? 1 : 0;
}

struct HeaderSlist {
    curl_slist* list = nullptr;
    ~HeaderSlist() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        // When the append fails curl leaves the old list intact, so it stays owned here and is
        // freed by the destructor.
        if (!next) return false;
        list = next;
        return true;
    }
};

bool valid_header_value(std::string_view value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        // Unlike header_safe, this check lets a tab through.
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

// Curl's own Accept and Expect are switched off; a header with an empty value is written in
// curl's "Name;" form so it still goes out. A value that would break the header block (a line
// break from a server-supplied token, say) stops the request instead.
std::optional<std::string> build_slist(const HeaderList& headers, HeaderSlist& out) {
    for (const auto& [name, value] : headers) {
        if (!valid_header_value(value)) return "invalid value for header " + name;
        // E.g. {"X-CSRF-Token", ""} becomes "X-CSRF-Token;". Written as "Name:" with nothing after
        // it, the line would instead remove the header.
        if (!out.add(value.empty() ? name + ";" : name + ": " + value)) return "out of memory";
    }
    // "Accept:" with no value removes curl's default Accept when the list has none. Expect is
    // always removed, so a POST body is not held back waiting for 100 Continue.
    if (!has_header(headers, "Accept") && !out.add("Accept:")) return "out of memory";
    if (!out.add("Expect:")) return "out of memory";
    return std::nullopt;
}

// Scheme, host and port of an absolute URL, the port filled in from the scheme when absent.
std::optional<std::string> origin_of(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return std::nullopt;
    std::optional<std::string> origin;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    // Every step must succeed. CURLU_DEFAULT_PORT fills the port from the scheme, so an https URL
    // without a port and one with port 443 give the same origin.
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        std::string text = fmt::format("{}://{}:{}", scheme, host, port);
        // Lower-casing makes scheme and host compare case-insensitively; the port holds only
        // digits.
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        origin = std::move(text);
    }
    // curl_free accepts null, so these frees hold whichever get calls failed.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parsed);
    return origin;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool same_origin(const std::string& a, const std::string& b) {
    auto origin_a = origin_of(a);
    // A URL that cannot be parsed is never same-origin. This holds even when the second one cannot
    // be parsed either, because the first check stops on an empty origin.
    return origin_a && origin_a == origin_of(b);
}

Error HttpFailure::to_error() const {
    if (!response) return Error::http(transport_message);
    return Error::http_status(response->status, response->url, response->body);
}

std::string HttpFailure::describe() const {
    if (!response) return transport_message;
    std::string text = fmt::format("{}: status code {}", response->url, response->status);
    if (response->redirected())
        text += fmt::format(" (redirected from {})", response->requested_url);
    return text;
}

std::optional<std::string> proxy_from_environment() {
    // The first variable that is set, non-empty and has a readable host wins, in this order, with
    // upper case before lower case for each name.
    for (const char* name :
         {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        CURLU* url = curl_url();
        if (!url) return std::nullopt;
        // A value without a scheme is parsed with a default scheme, and a scheme libcurl does not
        // support is not refused at this point.
        bool ok = curl_url_set(url, CURLUPART_URL, value,
                               CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
        char* host = nullptr;
        ok = ok && curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
        curl_free(host);
        curl_url_cleanup(url);
        if (ok) return std::string(value);
    }
    return std::nullopt;
}

std::string decodable_encodings() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    std::string out;
    auto add = [&](bool supported, const char* name) {
        if (!supported) return;
        if (!out.empty()) out += ", ";
        out += name;
    };
    // Only decoders built into the running libcurl are listed, so no encoding is offered that curl
    // could not decode. E.g. a build with zlib alone gives "gzip, deflate".
    add(info->features & CURL_VERSION_LIBZ, "gzip");
    add(info->features & CURL_VERSION_LIBZ, "deflate");
    add(info->features & CURL_VERSION_BROTLI, "br");
    add(info->features & CURL_VERSION_ZSTD, "zstd");
    return out;
}

Result<std::unique_ptr<HttpClient>> HttpClient::create() {
    if (!global_init_ok()) return std::unexpected(Error::http("HTTP client initialisation failed"));
    std::unique_ptr<HttpClient> client(new HttpClient());
    // One handle at the start, so a libcurl that cannot make any fails here, not at the login.
    void* first = client->borrow();
    if (!first) return std::unexpected(Error::http("HTTP client initialisation failed"));
    client->give_back(first);
    return client;
}

HttpClient::~HttpClient() {
    for (void* curl : idle_) curl_easy_cleanup(easy(curl));
}

void* HttpClient::borrow() {
    {
        std::lock_guard lock(mutex_);
        // The most recently returned handle is reused first. A new one is made, outside the lock,
        // only when none is idle, and the pool never shrinks while the client lives.
        if (!idle_.empty()) {
            void* curl = idle_.back();
            idle_.pop_back();
            return curl;
        }
    }
    return curl_easy_init();
}

void HttpClient::give_back(void* curl) {
    std::lock_guard lock(mutex_);
    idle_.push_back(curl);
}

// The flag is never cleared, so after abort every later send fails at once.
void HttpClient::abort() { aborted_.store(true); }

HttpClient::Exchange HttpClient::perform(Method method, const std::string& url,
                                         const HeaderList& headers, curl_slist* header_lines,
                                         const std::optional<std::string>& body,
                                         std::chrono::milliseconds timeout, Delivery delivery,
                                         void* handle) {
    CURL* curl = easy(handle);
    // Every option is set afresh; a reset keeps the live connections, so they are reused.
    Exchange exchange;
    // curl writes its detailed message here; the zero fill means an empty buffer when curl wrote
    // nothing.
    char error_text[CURL_ERROR_SIZE] = {0};
    BodySink sink{&exchange.response.body};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // NOSIGNAL keeps curl from using signals for its timeouts, which matters when several threads
    // send at once.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    // Redirects are followed by `send`, which knows which origins may see the request.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (delivery == Delivery::AtMostOnce) {
        // An at-most-once request goes on a new connection that is closed afterwards, so curl
        // cannot resend it after a reused connection turns out to be dead.
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ca_file && *ca_file) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file);
    }
    // Read per request, so a change to the environment applies to the next request.
    std::optional<std::string> proxy = proxy_from_environment();
    // The empty text keeps curl from reading proxy variables by its own rules.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    // Decoding is switched on only where the list announces encodings: curl would otherwise
    // add an Accept-Encoding header of its own.
    std::string encodings = decodable_encodings();
    if (has_header(headers, "Accept-Encoding")) {
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, encodings.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_lines);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange.response.set_cookies);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &aborted_);

    switch (method) {
        case Method::Get:
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            break;
        case Method::Post:
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            break;
        case Method::Put:
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
            break;
        case Method::Delete:
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
    }
    // The explicit size keeps curl from measuring the body with strlen, so NUL bytes survive. curl
    // reads from this buffer during the transfer.
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    } else if (method == Method::Post) {
        // A POST without a body sends an empty one of length 0, rather than letting curl fall back
        // to its default read source.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }

    CURLcode code = curl_easy_perform(curl);
    // Read even when the transfer failed; the status stays 0 when no response arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.response.status);
    // Once connected (and past TLS) the request may be on its way; before that it is not.
    curl_off_t connected_us = 0;
    curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &connected_us);
    // The TLS-connect time is 0 for plain HTTP, so the TCP connect time is used then. Zero for
    // both means no connection was made and the request cannot have been sent.
    if (connected_us == 0) curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected_us);
    exchange.request_written = connected_us > 0;
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    if (location) exchange.redirect_url = location;
    // Nothing may keep pointing into this frame's buffers once it returns.
    curl_easy_reset(curl);
    // The size cap is checked first because curl reports it as a generic write error, which would
    // otherwise hide the real cause.
    if (sink.too_large) {
        exchange.failure = fmt::format("Response from {} is larger than {} MB", url,
                                       kMaxResponseBytes / (1024 * 1024));
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        exchange.failure = kAbortedText;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        // E.g. 15000 ms reads "No answer within 15 s", while 1500 ms reads "No answer within 1500
        // ms".
        exchange.failure = timeout.count() % 1000 == 0
                               ? fmt::format("No answer within {} s", timeout.count() / 1000)
                               : fmt::format("No answer within {} ms", timeout.count());
    } else if (code != CURLE_OK) {
        exchange.failure = error_text[0] ? error_text : curl_easy_strerror(code);
    }
    return exchange;
}

HttpResult HttpClient::send(Method method, const std::string& url, const HeaderList& headers,
                            const std::optional<std::string>& body, const SendOptions& options) {
    HeaderSlist slist;
    // Headers are checked before the abort flag and before borrowing, so an unusable header fails
    // without touching the pool.
    if (auto problem = build_slist(headers, slist)) {
        return std::unexpected(HttpFailure{std::move(*problem), {}});
    }

    if (aborted_.load()) return std::unexpected(HttpFailure{kAbortedText, {}});
    void* curl = borrow();
    if (!curl) return std::unexpected(HttpFailure{"HTTP client initialisation failed", {}});
    // The lease gives the handle back to the pool on every return path below.
    struct Lease {
        HttpClient& client;
        void* curl;
        ~Lease() { client.give_back(curl); }
    } const lease{*this, curl};
    // One deadline for the whole request, redirects included.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::string current = url;
    std::optional<std::string> current_body = body;
    for (int redirects = 0;; ++redirects) {
        // At least 1 ms is passed because curl reads a zero timeout as no limit. Once the deadline
        // has passed, the next hop fails almost at once with the timeout text.
        const auto left = std::max(std::chrono::milliseconds(1),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now()));
        Exchange exchange =
            perform(method, current, headers, slist.list, current_body, left, options.delivery,
                    curl);
        if (exchange.failure) {
            HttpFailure failure{std::move(*exchange.failure), {}};
            // Only at-most-once sends are flagged. A failure before any connection was made means
            // the request never left, so the flag stays off.
            failure.maybe_delivered =
                options.delivery == Delivery::AtMostOnce && exchange.request_written;
            return std::unexpected(std::move(failure));
        }
        HttpResponse& response = exchange.response;
        // With redirects off, any redirect status counts as a refused session, whether or not a
        // Location was sent.
        if (is_redirect(response.status) && !options.follow_redirects) {
            response.url = current;
            response.requested_url = url;
            HttpFailure failure{{}, std::move(response)};
            failure.session_refused = true;
            return std::unexpected(std::move(failure));
        }
        // A redirect status without a Location falls through and, being below 400, is returned as
        // a successful response.
        if (is_redirect(response.status) && !exchange.redirect_url.empty()) {
            // The session's cookies, CSRF token, login and orders are for the platform only.
            if (!same_origin(exchange.redirect_url, url)) {
                return std::unexpected(HttpFailure{
                    fmt::format("Redirect to another origin refused: {}",
                                origin_of(exchange.redirect_url).value_or("(unreadable)")),
                    {}});
            }
            // redirects counts hops already followed, so exactly kMaxRedirects redirects are
            // followed and the next one fails.
            if (redirects == kMaxRedirects) {
                return std::unexpected(
                    HttpFailure{fmt::format("Maximum ({}) redirects followed", kMaxRedirects), {}});
            }
            // As a browser does: 303 always, and 301/302 after a POST, continue as a GET.
            if (response.status == 303 ||
                (method == Method::Post && (response.status == 301 || response.status == 302))) {
                method = Method::Get;
                current_body.reset();
            }
            current = std::move(exchange.redirect_url);
            continue;
        }
        response.url = current;
        response.requested_url = url;
        // Statuses from 400 up are failures that keep the whole response, body included, for
        // to_error and describe.
        if (response.status >= 400) {
            HttpFailure failure{{}, std::move(response)};
            // 401 and 403 count as a refused session only when redirects are off, which is how
            // api_send sends every API call.
            failure.session_refused =
                !options.follow_redirects &&
                (failure.response->status == 401 || failure.response->status == 403);
            return std::unexpected(std::move(failure));
        }
        // Every other status below 400 is a success, including 1xx, non-redirect 3xx and a
        // redirect that had no Location.
        return std::move(response);
    }
}

}  // namespace kestrel::dxtrade
