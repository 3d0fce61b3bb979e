#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/error.hpp"

struct curl_slist;

namespace kestrel::dxtrade {

// Request headers in the order they go on the wire.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class Method { Get, Post, Put, Delete };

struct HttpResponse {
    long status = 0;
    std::string url;                       // where the answer came from, after redirects
    std::string requested_url;             // what the caller asked for
    std::vector<std::string> set_cookies;  // Set-Cookie values of the final response, in order
    std::string body;

    bool redirected() const { return url != requested_url; }
};

// Why a request did not succeed: no response at all (transport), or an answer of 400 or above.
struct HttpFailure {
    std::string transport_message;         // set when there is no response
    std::optional<HttpResponse> response;  // set for an error status
    // The request may have reached the server although no answer came back (cut or late after
    // it was written); only a request sent with `Delivery::AtMostOnce` says so.
    bool maybe_delivered = false;
    // The API refused the session (401, 403) or sent the request elsewhere (a redirect, the
    // login page), reported by requests that do not follow redirects.
    bool session_refused = false;

    // Http carrying the transport text, or "HTTP {} from {}: {}" for an error status.
    Error to_error() const;
    // The client's own description: the transport text, or "{url}: status code {}" followed by
    // " (redirected from {})" when redirects were followed.
    std::string describe() const;
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

// Longest time one request may take, connecting, redirects and the answer included: a platform
// that answers slowly or never gives an error instead of a request that never ends.
inline constexpr std::chrono::milliseconds kRequestTimeout{10000};

// The largest answer read; a platform's API answers are far smaller.
inline constexpr std::size_t kMaxResponseBytes = 16 * 1024 * 1024;
inline constexpr int kMaxRedirects = 5;

// How a request may travel. Order-changing requests are `AtMostOnce`: a fresh connection that is
// not kept, so curl never writes them a second time on its own after a pooled connection turns
// out dead, and a redirect is refused (the session ended) rather than followed as a GET.
enum class Delivery { Normal, AtMostOnce };

struct SendOptions {
    Delivery delivery = Delivery::Normal;
    bool follow_redirects = true;
    std::chrono::milliseconds timeout = kRequestTimeout;
};

// Whether two absolute URLs share scheme, host and port (the port implied by the scheme counts).
bool same_origin(const std::string& a, const std::string& b);

// A session's HTTP client, dressed as a Chrome 133
// browser: proxy from the environment, at most 5 redirects and only within the origin of the
// requested URL (a body is never sent to another server), answers of at most 16 MB, every
// request over within kRequestTimeout (connecting and redirects included), certificate
// verification always on (SSL_CERT_FILE names an extra trust file).
// Curl adds only Host, the user agent and, where a body goes out, Content-Length.
// Safe to call from several threads at once: a libcurl easy handle serves one request at a time,
// so each request in flight has its own, and an idle one keeps its connections for the next.
class HttpClient {
  public:
    static Result<std::unique_ptr<HttpClient>> create();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // `body` present: sent as is (an empty body still sends Content-Length: 0).
    HttpResult send(Method method, const std::string& url, const HeaderList& headers,
                    const std::optional<std::string>& body = std::nullopt,
                    const SendOptions& options = {});
    // Ends the requests in flight as failures (within about a second: libcurl asks between
    // reads) and refuses every later one: the session is over.
    void abort();

  private:
    // One request without following redirects.
    struct Exchange {
        HttpResponse response;
        std::string redirect_url;            // the absolute Location of a redirect
        std::optional<std::string> failure;  // transport failure or an oversized answer
        bool request_written = false;        // the connection was up when it failed
    };
    Exchange perform(Method method, const std::string& url, const HeaderList& headers,
                     curl_slist* header_lines, const std::optional<std::string>& body,
                     std::chrono::milliseconds timeout, Delivery delivery, void* curl);
    // An idle easy handle, or a new one; null when libcurl cannot make one.
    void* borrow();
    void give_back(void* curl);

    HttpClient() = default;
    std::mutex mutex_;
    std::vector<void*> idle_;
    std::atomic<bool> aborted_{false};
};

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";

// The first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy that is set
// and parses as a proxy address.
std::optional<std::string> proxy_from_environment();

// Every encoding of "gzip, deflate, br, zstd" that this libcurl can decode.
std::string decodable_encodings();

}  // namespace kestrel::dxtrade
