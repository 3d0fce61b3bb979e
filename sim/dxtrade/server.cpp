// The network side of the simulator: HTTP/1.1 and WebSocket over TCP or TLS.
#include "server.hpp"

#include <fmt/format.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>

#include "asio_scheduler.hpp"
#include "platform.hpp"

namespace kestrel::sim::dxtrade {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using BeastRequest = http::request<http::string_body>;

// Makes each co_await return its error code inside a tuple instead of throwing, so every failure
// is handled at the call site.
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);
// The parser refuses larger headers or bodies; serve_connection answers those refusals with 413.
constexpr std::size_t kHeaderLimit = 32 * 1024;
constexpr std::uint64_t kBodyLimit = 1024 * 1024;
// The stream deadline is reset before each request, so a keep-alive connection may sit idle up to
// this long between requests.
constexpr auto kIdleTimeout = std::chrono::seconds(120);
// The number of pending push frames at which send_text cuts the client off.
constexpr std::size_t kMaxQueuedFrames = 20000;

// Header order and repeated fields are kept as they arrived.
HttpRequest to_request(const BeastRequest& req) {
    HttpRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& field : req) r.headers.emplace_back(field.name_string(), field.value());
    r.body = req.body();
    return r;
}

// prepare_payload sets Content-Length from the full body before a HEAD response's body is emptied,
// so HEAD reports the size a GET would receive.
http::response<http::string_body> to_response(const HttpResponse& out, unsigned version,
                                              bool keep_alive, bool head) {
    http::response<http::string_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(out.status));
    res.set(http::field::content_type, out.content_type);
    res.set(http::field::cache_control, "no-store");
    // insert adds a separate Set-Cookie field for each cookie, where set would keep only one.
    for (const auto& cookie : out.set_cookies) res.insert(http::field::set_cookie, cookie);
    if (!out.location.empty()) res.set(http::field::location, out.location);
    res.keep_alive(keep_alive);
    res.body() = out.body;
    res.prepare_payload();
    if (head) res.body().clear();
    return res;
}

// bad_method serves only to name Beast's HTTP error category. Any error in that category is a
// malformed or oversized request, not a socket failure.
bool is_protocol_error(const boost::system::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category();
}

// Half-closes the sending side so the peer sees end of stream; errors are ignored because the
// connection is ending.
awaitable<void> close_stream(PlainStream& stream) {
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    co_return;
}

awaitable<void> close_stream(TlsStream& stream) {
    // The deadline keeps an unresponsive peer from holding the TLS close_notify exchange open for
    // more than five seconds.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
    co_await stream.async_shutdown(as_tuple);
}

// One push connection: frames queued by the platform are written in order by one writer.
template <class Stream>
class WsSink : public PushSink, public std::enable_shared_from_this<WsSink<Stream>> {
  public:
    // The wake timer shares the stream's executor. Cancelling it is how send_text, drop and run
    // rouse write_loop.
    explicit WsSink(Stream stream) : ws_(std::move(stream)), wake_(ws_.get_executor()) {}

    void send_text(std::string frame) override {
        // Frames that arrive after the connection has closed are discarded.
        if (!open_) return;
        // A client that stopped reading is cut off rather than buffered for without end.
        if (queue_.size() >= kMaxQueuedFrames) {
            close_socket();
            wake_.cancel();
            return;
        }
        queue_.push_back(std::move(frame));
        wake_.cancel();
    }

    std::size_t queued() const override { return queue_.size(); }

    // Abrupt end once what is already queued has gone out, as a dropped network link looks.
    void drop() override {
        // This only marks the drop; write_loop closes the socket once the queue is empty.
        drop_pending_ = true;
        wake_.cancel();
    }

    awaitable<void> run(BeastRequest request, PushGrant grant, Platform& platform) {
        // Allows 30 seconds for the handshake, with no idle timeout and no server-sent keep-alive
        // pings.
        ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30),
                                                       websocket::stream_base::none(), false});
        auto [ec] = co_await ws_.async_accept(request, as_tuple);
        if (ec) co_return;
        ws_.text(true);
        auto self = this->shared_from_this();
        // attach_push runs only after the handshake succeeds, so frames the platform sends at once
        // are queued behind a finished upgrade. The platform holds the sink only weakly; the
        // strong references live here and in write_loop.
        platform.attach_push(grant, self);
        // Writing runs as its own coroutine, so the read loop below keeps answering pings and
        // close frames while frames go out.
        asio::co_spawn(ws_.get_executor(), write_loop(self), report_failure);
        beast::flat_buffer buffer;
        // Clients only send heartbeats and control frames here; reading keeps those answered.
        for (;;) {
            auto [read_ec, bytes] = co_await ws_.async_read(buffer, as_tuple);
            if (read_ec) break;
            buffer.consume(bytes);
        }
        // A failed read ends the connection: clearing open_ and cancelling the timer stop
        // write_loop, and later send_text calls are dropped.
        open_ = false;
        wake_.cancel();
    }

  private:
    // The shared pointer keeps the connection alive while frames are still going out.
    awaitable<void> write_loop([[maybe_unused]] std::shared_ptr<WsSink> self) {
        while (open_) {
            if (queue_.empty()) {
                // A drop takes effect only when the queue is empty, so frames queued before it are
                // still delivered.
                if (drop_pending_) {
                    close_socket();
                    break;
                }
                // With an expiry at the maximum time point, the wait ends only by cancellation,
                // which makes the timer a pure wake-up signal.
                wake_.expires_at(asio::steady_timer::time_point::max());
                co_await wake_.async_wait(as_tuple);
                continue;
            }
            // The frame is moved out before the write, so a close_socket clearing the queue during
            // the await cannot destroy the bytes being sent.
            std::string frame = std::move(queue_.front());
            queue_.pop_front();
            auto [ec, bytes] = co_await ws_.async_write(asio::buffer(frame), as_tuple);
            if (ec) open_ = false;
        }
    }

    // Closing the bottom socket makes pending reads and writes fail, which ends both run's read
    // loop and write_loop.
    void close_socket() {
        open_ = false;
        queue_.clear();
        boost::system::error_code ec;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
    }

    websocket::stream<Stream> ws_;
    asio::steady_timer wake_;
    std::deque<std::string> queue_;
    bool open_ = true;
    bool drop_pending_ = false;
};

// Serves HTTP requests one at a time. It stops on an error, a request without keep-alive, a cut
// answer or a WebSocket upgrade, and an upgrade hands the stream to a WsSink for good.
template <class Stream>
awaitable<void> serve_connection(Stream stream, Platform& platform) {
    beast::flat_buffer buffer;
    for (;;) {
        // A fresh parser is made for each request, but the buffer persists, so bytes of a
        // pipelined next request already read are not lost.
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kBodyLimit);
        beast::get_lowest_layer(stream).expires_after(kIdleTimeout);

        auto [ec, bytes] = co_await http::async_read_header(stream, buffer, parser, as_tuple);
        // The header is in but the body is not. A client that sent Expect: 100-continue waits for
        // this interim reply before sending the body.
        if (!ec && !parser.is_done()) {
            auto expect = parser.get()[http::field::expect];
            if (beast::iequals(expect, "100-continue")) {
                http::response<http::empty_body> go_on{http::status::continue_,
                                                       parser.get().version()};
                co_await http::async_write(stream, go_on, as_tuple);
            }
            std::tie(ec, bytes) = co_await http::async_read(stream, buffer, parser, as_tuple);
        }
        if (ec) {
            // end_of_stream shares the HTTP category but means the client closed cleanly between
            // requests, so it gets no reply. Socket errors and timeouts also end the connection
            // silently.
            if (ec != http::error::end_of_stream && is_protocol_error(ec)) {
                bool too_large = ec == http::error::body_limit || ec == http::error::header_limit;
                HttpResponse refusal = error_response(
                    too_large ? 413 : 400, too_large ? "TOO_LARGE" : "BAD_REQUEST", ec.message());
                // HTTP/1.1 is assumed, since the request's own version may never have been parsed.
                auto res = to_response(refusal, 11, false, false);
                co_await http::async_write(stream, res, as_tuple);
            }
            break;
        }

        BeastRequest req = parser.release();
        if (websocket::is_upgrade(req)) {
            // Authorization is decided before the handshake; a refusal is written as an ordinary
            // HTTP response and the connection ends.
            auto decision = platform.authorize_push(to_request(req));
            if (auto* refusal = std::get_if<HttpResponse>(&decision)) {
                auto res = to_response(*refusal, req.version(), false, false);
                co_await http::async_write(stream, res, as_tuple);
                break;
            }
            // The WebSocket stream applies its own timeouts, so the HTTP deadline is removed
            // before the stream is handed over.
            beast::get_lowest_layer(stream).expires_never();
            auto sink = std::make_shared<WsSink<Stream>>(std::move(stream));
            co_await sink->run(std::move(req), std::get<PushGrant>(decision), platform);
            // The stream now belongs to the sink, so the coroutine returns here rather than
            // reaching close_stream.
            co_return;
        }

        HttpResponse out = platform.handle(to_request(req));
        // A cut answer closes the connection without writing any response.
        if (out.cut) break;
        if (out.delay.count() > 0) {
            // The wait suspends only this connection's coroutine; other connections keep being
            // served on the same io_context.
            asio::steady_timer hold(stream.get_executor(), out.delay);
            co_await hold.async_wait(as_tuple);
        }
        bool keep_alive = req.keep_alive();
        auto res = to_response(out, req.version(), keep_alive, req.method() == http::verb::head);
        auto [write_ec, written] = co_await http::async_write(stream, res, as_tuple);
        // The loop ends on any write failure or when the request did not ask for keep-alive.
        if (write_ec || !keep_alive) break;
    }
    co_await close_stream(stream);
}

awaitable<void> serve_tls(tcp::socket socket, asio::ssl::context& tls, Platform& platform) {
    TlsStream stream(beast::tcp_stream(std::move(socket)), tls);
    // The TLS handshake must finish within 30 seconds, or the connection is dropped without a
    // reply.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, as_tuple);
    if (ec) co_return;
    co_await serve_connection(std::move(stream), platform);
}

awaitable<void> accept_loop(tcp::acceptor& acceptor, asio::ssl::context* tls, Platform& platform) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(as_tuple);
        // Accept errors other than cancellation are skipped, so one failed accept does not stop
        // the listener.
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            continue;
        }
        // Disables Nagle's algorithm so small push frames and responses go out without delay; a
        // failure here is ignored.
        socket.set_option(tcp::no_delay(true), ec);
        auto executor = acceptor.get_executor();
        if (tls != nullptr) {
            asio::co_spawn(executor, serve_tls(std::move(socket), *tls, platform), report_failure);
        } else {
            asio::co_spawn(executor, serve_connection(PlainStream(std::move(socket)), platform),
                           report_failure);
        }
    }
}

// Returns false when the temporary file cannot be written or renamed; after a failed rename the
// temporary file stays behind.
bool write_port_file(const std::string& path, unsigned short port) {
    // Written aside and renamed, so a reader never sees half a number.
    std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << port << '\n';
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

}  // namespace

// Loads TLS material when a certificate is given, listens on loopback only, and reports the bound
// port. With port 0 that is the port the system picked. It then starts the platform and runs
// everything on this one io_context thread until SIGINT or SIGTERM.
int serve(const ServeOptions& options, Scenario scenario, FaultSet faults, RequestLog& log) {
    // Writing to a socket the peer has closed then returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<asio::ssl::context> tls;
    if (!options.cert_file.empty()) {
        try {
            tls.emplace(asio::ssl::context::tls_server);
            // Only TLS 1.2 and later remain enabled.
            tls->set_options(asio::ssl::context::default_workarounds |
                             asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                             asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
            tls->use_certificate_chain_file(options.cert_file);
            tls->use_private_key_file(options.key_file, asio::ssl::context::pem);
        } catch (const std::exception& e) {
            fmt::print(stderr, "cannot load the certificate or key: {}\n", e.what());
            return 1;
        }
    }

    asio::io_context io;
    AsioScheduler scheduler(io);
    Platform platform(std::move(scenario), std::move(faults), log, scheduler);

    tcp::acceptor acceptor(io);
    try {
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
    } catch (const std::exception& e) {
        fmt::print(stderr, "cannot listen on 127.0.0.1:{}: {}\n", options.port, e.what());
        return 1;
    }
    unsigned short port = acceptor.local_endpoint().port();
    if (!options.port_file.empty() && !write_port_file(options.port_file, port)) {
        fmt::print(stderr, "cannot write the port file {}\n", options.port_file);
        return 1;
    }
    fmt::print("listening on 127.0.0.1:{}\n", port);
    std::fflush(stdout);

    platform.start();
    asio::co_spawn(io, accept_loop(acceptor, tls ? &*tls : nullptr, platform), report_failure);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    // Stopping the io_context makes run return without closing the open connections, and serve
    // then returns 0.
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    io.run();
    return 0;
}

}  // namespace kestrel::sim::dxtrade
