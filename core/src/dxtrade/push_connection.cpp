/*
 * Opens the push WebSocket over plain TCP or TLS with Beast and drives it synchronously on its own
 * io_context. Every step starts an async operation whose handler sets a flag, and the calling
 * thread runs the context through `run_until` until that flag is set or a deadline passes.
 * `open_push_connection` checks the URL and header values, then picks the stream type; `open`
 * resolves, connects, runs the TLS handshake when needed, and upgrades, all under one 30-second
 * deadline. `read` keeps a single async read alive across timeouts, `interrupt` wakes it from
 * another thread, and `close` ends the session and runs out the handlers that are still pending.
 */
#include "push_connection.hpp"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <functional>

namespace kestrel::dxtrade {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// One deadline covers the whole of `open`: resolve, connect, TLS and the upgrade together.
constexpr auto kOpenTimeout = std::chrono::seconds(30);
constexpr auto kCloseTimeout = std::chrono::seconds(2);

struct ParsedUrl {
    bool tls = false;
    std::string host;  // without brackets
    std::string port;
    std::string target;
};

std::optional<ParsedUrl> parse_ws_url(const std::string& url) {
    ParsedUrl out;
    std::string_view rest = url;
    if (rest.starts_with("wss://")) {
        out.tls = true;
        rest.remove_prefix(6);
    } else if (rest.starts_with("ws://")) {
        rest.remove_prefix(5);
    } else {
        return std::nullopt;
    }
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view target = end == std::string_view::npos ? "" : rest.substr(end);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with("[")) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Checking the length before `stoi` keeps it from overflowing; "99999" passes the length check
    // but fails the 65535 limit.
    if (port.size() > 5 || (!port.empty() && std::stoi(std::string(port)) > 65535)) {
        return std::nullopt;
    }
    out.host = std::string(host);
    out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
    out.target = target.empty() ? "/" : std::string(target);
    if (out.target.front() != '/') out.target.insert(0, "/");
    // Only a fragment right after the authority reaches here with its '#', e.g. "#x" becomes "/#x"
    // above and "/" here.
    if (auto hash = out.target.find('#'); hash != std::string::npos) out.target.resize(hash);
    return out;
}

// Refuses control characters except tab, and DEL, so a value cannot end its header line early.
bool valid_header_value(const std::string& value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

// The io_context and TLS context must outlive the stream built on them.
struct IoParts {
    net::io_context ioc;
    ssl::context tls{ssl::context::tls_client};
};

// `IoParts` is a base class, so `ioc` and `tls` are built before `ws_` and destroyed after it.
template <class Next>
class BeastConnection final : public PushConnection, private IoParts {
  public:
    BeastConnection() : ws_(make_stream()) {}
    // Destruction closes first, so no handler that refers to this object is left pending.
    ~BeastConnection() override { close(); }

    Result<void> open(const ParsedUrl& url, const PushTarget& target) {
        auto deadline = Clock::now() + kOpenTimeout;
        beast::error_code ec;

        tcp::resolver resolver(ioc);
        tcp::resolver::results_type endpoints;
        bool resolved = false;
        resolver.async_resolve(url.host, url.port,
                               [&](beast::error_code e, tcp::resolver::results_type r) {
                                   ec = e;
                                   endpoints = std::move(r);
                                   resolved = true;
                               });
        // The lambdas capture locals by reference; on timeout `give_up` drains the context before
        // returning, so no handler outlives them.
        if (!run_until([&] { return resolved; }, deadline)) return give_up(resolver);
        if (ec) return fail(ec);

        bool connected = false;
        net::async_connect(socket(), endpoints, [&](beast::error_code e, const tcp::endpoint&) {
            ec = e;
            connected = true;
        });
        if (!run_until([&] { return connected; }, deadline)) return give_up(resolver);
        if (ec) return fail(ec);
        socket().set_option(tcp::no_delay(true), ec);

        if constexpr (kTls) {
            if (auto r = start_tls(url.host, deadline); !r) return r;
        }

        ws_.set_option(websocket::stream_base::decorator([target](websocket::request_type& req) {
            // Keep the key the stream generated (it checks the answer against it) and send
            // the upgrade fields in the browser's order, nothing else.
            std::string key(req[http::field::sec_websocket_key]);
            // The request is rebuilt from scratch, so only these seven fields go out.
            req.clear();
            req.insert(http::field::host, target.host);
            req.insert(http::field::cookie, target.cookie);
            req.insert(http::field::origin, target.origin);
            req.insert(http::field::connection, "Upgrade");
            req.insert(http::field::upgrade, "websocket");
            req.insert(http::field::sec_websocket_version, "13");
            req.insert(http::field::sec_websocket_key, key);
        }));
        websocket::response_type response;
        bool upgraded = false;
        ws_.async_handshake(response, target.host, url.target, [&](beast::error_code e) {
            ec = e;
            upgraded = true;
        });
        if (!run_until([&] { return upgraded; }, deadline)) return give_up(resolver);
        if (ec) {
            std::string message = ec.message();
            // 0 means no answer was read and 101 is the upgrade status, so only a real refusal
            // status is added to the message.
            if (response.result_int() != 0 && response.result_int() != 101) {
                message += fmt::format(" (HTTP {})", response.result_int());
            }
            return std::unexpected(Error::websocket(std::move(message)));
        }
        return {};
    }

    void set_read_timeout(std::chrono::seconds timeout) override { read_timeout_ = timeout; }

    // The wait ends at whichever comes first, the read timeout or `deadline`: with 15 s and a
    // deadline 5 s away it waits 5 s. On timeout the read stays pending, and the next call waits
    // on the same read instead of starting a second one.
    PushRead read(std::optional<Clock::time_point> deadline) override {
        if (closed_) return {PushReadKind::Closed, {}};
        if (!read_pending_) {
            read_pending_ = true;
            read_done_ = false;
            ws_.async_read(buffer_, [this](beast::error_code e, size_t) {
                read_ec_ = e;
                read_done_ = true;
            });
        }
        auto until = Clock::now() + read_timeout_;
        if (deadline && *deadline < until) until = *deadline;
        // An interrupt makes the call return TimedOut while the read is still pending.
        if (!run_until([this] { return read_done_ || interrupted_.load(); }, until) || !read_done_)
            return {PushReadKind::TimedOut, {}};
        read_pending_ = false;
        // `closed` is what Beast reports after the peer's close frame.
        if (read_ec_ == websocket::error::closed) return {PushReadKind::Closed, {}};
        if (read_ec_) return {PushReadKind::Failed, read_ec_.message()};
        std::string text = beast::buffers_to_string(buffer_.data());
        // The buffer is emptied so the next message starts from nothing.
        buffer_.consume(buffer_.size());
        // Binary messages are read and dropped, reported as Ignored.
        if (!ws_.got_text()) return {PushReadKind::Ignored, {}};
        return {PushReadKind::Text, std::move(text)};
    }

    void interrupt() override {
        interrupted_.store(true);
        // Wakes run_one_until, or makes the next one return at once: posting is thread-safe.
        net::post(ioc, [] {});
    }

    // Repeat calls do nothing. The wait lasts until the close handshake ends and any pending read
    // has completed, up to 2 s. Closing the socket, then running the restarted context for up to 2
    // s, lets the remaining handlers, which refer to this object, run before it goes away.
    void close() override {
        if (closed_) return;
        closed_ = true;
        beast::error_code ignored;
        if (ws_.is_open()) {
            bool done = false;
            ws_.async_close(websocket::close_code::none, [&](beast::error_code) { done = true; });
            run_until([&] { return done && !(read_pending_ && !read_done_); },
                      Clock::now() + kCloseTimeout);
        }
        // Whatever is still pending ends with an error once the socket is gone.
        socket().close(ignored);
        ioc.restart();
        ioc.run_for(kCloseTimeout);
    }

  private:
    // Any layer other than a plain `tcp_stream` is treated as TLS.
    static constexpr bool kTls = !std::is_same_v<Next, beast::tcp_stream>;

    websocket::stream<Next> make_stream() {
        if constexpr (kTls) {
            return websocket::stream<Next>(ioc, tls);
        } else {
            return websocket::stream<Next>(ioc);
        }
    }

    tcp::socket& socket() { return beast::get_lowest_layer(ws_).socket(); }

    // Peers are checked against the default trust paths and also against the file named by
    // SSL_CERT_FILE when that is set and not empty.
    Result<void> start_tls(const std::string& host, Clock::time_point deadline) {
        beast::error_code ec;
        tls.set_verify_mode(ssl::verify_peer);
        tls.set_default_verify_paths(ec);
        if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
            tls.load_verify_file(file, ec);
        }
        auto& stream = ws_.next_layer();
        // Server name indication is for names only, never for address literals.
        boost::system::error_code not_address;
        // Parsing succeeds only for an address literal, so server name indication is set only when
        // it fails.
        net::ip::make_address(host, not_address);
        if (not_address && !SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) {
            return std::unexpected(Error::websocket("Failed to set TLS server name"));
        }
        // The certificate must also match `host`, not just chain to a trusted root.
        stream.set_verify_callback(ssl::host_name_verification(host));
        bool done = false;
        stream.async_handshake(ssl::stream_base::client, [&](beast::error_code e) {
            ec = e;
            done = true;
        });
        if (!run_until([&] { return done; }, deadline)) {
            // Closing the socket makes the handshake handler finish with an error, and `run()`
            // executes it before `done` and `ec` go out of scope.
            socket().close(ec);
            ioc.restart();
            ioc.run();
            return std::unexpected(Error::websocket("TLS handshake timed out"));
        }
        if (ec) return fail(ec);
        return {};
    }

    // Checks `done` before the clock, so an operation that has finished counts even past the
    // deadline; the result is false only on timeout. The restart is needed because `run_one_until`
    // leaves the context stopped once it runs out of work.
    bool run_until(const std::function<bool()>& done, Clock::time_point until) {
        while (!done()) {
            if (Clock::now() >= until) return false;
            if (ioc.stopped()) ioc.restart();
            ioc.run_one_until(until);
        }
        return true;
    }

    Result<void> fail(const beast::error_code& ec) {
        return std::unexpected(Error::websocket(ec.message()));
    }

    // Cancelling the resolver and closing the socket makes the outstanding operation complete with
    // an error, and `run()` waits for its handler, which captures locals of `open` by reference.
    Result<void> give_up(tcp::resolver& resolver) {
        resolver.cancel();
        beast::error_code ignored;
        socket().close(ignored);
        ioc.restart();
        ioc.run();
        return std::unexpected(Error::websocket("Connection timed out"));
    }

    websocket::stream<Next> ws_;
    beast::flat_buffer buffer_;
    std::chrono::seconds read_timeout_{15};
    bool read_pending_ = false;
    bool read_done_ = false;
    bool closed_ = false;
    // Atomic because `interrupt` may be called from another thread while `read` runs the context.
    std::atomic<bool> interrupted_{false};
    beast::error_code read_ec_;
};

template <class Next>
Result<std::unique_ptr<PushConnection>> open_with(const ParsedUrl& url, const PushTarget& target) {
    auto connection = std::make_unique<BeastConnection<Next>>();
    // On failure the unique_ptr destroys the connection, whose destructor calls `close`.
    if (auto r = connection->open(url, target); !r) return std::unexpected(r.error());
    return connection;
}

}  // namespace

Result<std::unique_ptr<PushConnection>> open_push_connection(const PushTarget& target) {
    auto url = parse_ws_url(target.url);
    if (!url) {
        return std::unexpected(Error::websocket(
            fmt::format("Failed to build WS request: invalid URL {}", target.url)));
    }
    // Host, cookie and origin are all checked before any network step.
    for (const std::string* value : {&target.host, &target.cookie, &target.origin}) {
        if (!valid_header_value(*value)) {
            return std::unexpected(
                Error::websocket("Failed to build WS request: invalid header value"));
        }
    }
    if (url->tls) return open_with<beast::ssl_stream<beast::tcp_stream>>(*url, target);
    return open_with<beast::tcp_stream>(*url, target);
}

}  // namespace kestrel::dxtrade
