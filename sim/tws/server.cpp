// The network side of the simulated TWS: the API socket, the HTTP control channel and the clocks.
#include "server.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "asio_scheduler.hpp"
#include "broker.hpp"

namespace kestrel::sim::tws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;

// Makes each awaited operation return its error code in a tuple instead of throwing, so the loops
// below test `ec` themselves.
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);
// Upper bound on frames waiting for one client; reaching it drops the connection instead of
// growing memory.
constexpr std::size_t kMaxQueuedFrames = 200000;
// Limit in bytes for the version frame that follows the "API\0" prefix, checked before its payload
// is allocated.
constexpr std::uint32_t kMaxHandshake = 4096;

// Decodes the 4-byte length prefix of a frame, most significant byte first: bytes 00 00 01 02 give
// 258.
std::uint32_t big_endian(const std::array<unsigned char, 4>& b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}

// One API client connection: frames queued by the broker are written in order by one writer.
class TwsLink : public Connection, public std::enable_shared_from_this<TwsLink> {
  public:
    // The timer is created on the socket's executor and is used only as a wake-up signal for
    // write_loop.
    explicit TwsLink(tcp::socket socket)
        : socket_(std::move(socket)), wake_(socket_.get_executor()) {}

    // Frames offered after shut() or close() are dropped silently, so a late broker write does not
    // reopen anything.
    void write(std::string frame) override {
        if (!open_ || closing_) return;
        // A client that stopped reading is cut off rather than buffered for without end.
        if (queue_.size() >= kMaxQueuedFrames) return shut();
        queue_.push_back(std::move(frame));
        // Cancelling the timer ends write_loop's wait early; when the loop is busy writing it
        // finds the queue non-empty on its next turn instead, since everything runs on the one
        // thread that calls io.run().
        wake_.cancel();
    }

    // A graceful close: write_loop still sends what is queued, then sees closing_ with an empty
    // queue and shuts the socket.
    void close() override {
        closing_ = true;
        wake_.cancel();
    }

    // `self` keeps the link alive for the whole conversation; write_loop holds its own copy, so
    // the object lives until both coroutines end.
    awaitable<void> run(Broker& broker) {
        auto self = shared_from_this();
        int serial = broker.attach(self);
        asio::co_spawn(socket_.get_executor(), write_loop(self), report_failure);
        co_await converse(broker, serial);
        // Detaching before shut() means the broker no longer queues frames for this serial once
        // the socket goes away.
        broker.detach(serial);
        shut();
    }

  private:
    // True only when every byte arrived; an error or end of stream mid-read gives false.
    awaitable<bool> read_exact(void* data, std::size_t size) {
        auto [ec, n] = co_await asio::async_read(socket_, asio::buffer(data, size), as_tuple);
        co_return !ec && n == size;
    }

    // A frame is a 4-byte big-endian length and that many payload bytes; a length above `limit` is
    // reported to the broker and ends the conversation without reading the payload. A zero length
    // gives an empty payload.
    awaitable<std::optional<std::string>> read_frame(std::uint32_t limit, Broker& broker,
                                                     int serial) {
        std::array<unsigned char, 4> head{};
        if (!co_await read_exact(head.data(), head.size())) co_return std::nullopt;
        std::uint32_t size = big_endian(head);
        if (size > limit) {
            broker.garbage(serial, fmt::format("a frame of {} bytes", size));
            co_return std::nullopt;
        }
        std::string payload(size, '\0');
        if (size > 0 && !co_await read_exact(payload.data(), size)) co_return std::nullopt;
        co_return payload;
    }

    awaitable<void> converse(Broker& broker, int serial) {
        std::array<char, 4> prefix{};
        if (!co_await read_exact(prefix.data(), prefix.size())) co_return;
        // Compared as a 4-byte view because the prefix contains a NUL that a C string comparison
        // would stop at.
        if (std::string_view(prefix.data(), 4) != std::string_view("API\0", 4)) {
            broker.garbage(serial, "the connection did not start with API\\0");
            co_return;
        }
        auto versions = co_await read_frame(kMaxHandshake, broker, serial);
        if (!versions) co_return;
        // The version text may arrive NUL-terminated; the terminator is stripped so the broker
        // sees only the text.
        if (!versions->empty() && versions->back() == '\0') versions->pop_back();
        HandshakeAnswer answer = broker.handshake(serial, "API\\0", *versions);
        if (!answer.reply.empty()) write(std::move(answer.reply));
        // The broker can decide to end the session right after its reply; close() still lets that
        // reply be written first.
        if (answer.close_after) {
            close();
            co_return;
        }
        for (;;) {
            auto payload = co_await read_frame(kMaxFrame, broker, serial);
            if (!payload) co_return;
            // split_fields yields nothing for a payload whose last field is not NUL-terminated;
            // that case is reported and ends the conversation.
            auto fields = split_fields(*payload);
            if (!fields) {
                broker.garbage(serial, "a message whose last field is not closed by a NUL");
                co_return;
            }
            broker.receive(serial, *fields);
        }
    }

    // The only writer on the socket, so frames go out in the order write() queued them.
    awaitable<void> write_loop([[maybe_unused]] std::shared_ptr<TwsLink> self) {
        while (open_) {
            if (queue_.empty()) {
                if (closing_) break;
                wake_.expires_at(asio::steady_timer::time_point::max());
                // The wait ends with operation_aborted when write() or close() cancels the timer;
                // that error is ignored and the loop re-checks its state.
                co_await wake_.async_wait(as_tuple);
                continue;
            }
            // What the broker queued together goes out in one write, as TWS's buffered stream
            // sends the ticks of one update: a client sees them arrive together.
            std::string frames = std::move(queue_.front());
            queue_.pop_front();
            while (!queue_.empty()) {
                frames += queue_.front();
                queue_.pop_front();
            }
            // Frames queued while this write is pending collect in queue_ and go out together on
            // the next pass.
            auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(frames), as_tuple);
            if (ec) break;
        }
        // Reached on a write error, on a graceful close, or after shut() cleared open_; in the
        // last case this call does nothing.
        shut();
    }

    // Idempotent through open_. Closing the socket also aborts a pending read, so converse
    // returns, and cancelling the timer lets write_loop leave its wait and see open_ false.
    void shut() {
        if (!open_) return;
        open_ = false;
        queue_.clear();
        boost::system::error_code ec;
        // Errors are collected and ignored, since the peer may already be gone.
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
        wake_.cancel();
    }

    tcp::socket socket_;
    asio::steady_timer wake_;
    std::deque<std::string> queue_;
    bool open_ = true;
    bool closing_ = false;
};

// The API port. While connections are refused it stays bound but does not listen, so connects
// fail with "connection refused" and the port is still ours when the fault clears.
class Listener {
  public:
    Listener(asio::io_context& io, Broker& broker) : io_(io), broker_(broker), acceptor_(io) {}

    // Binds to loopback only and does not listen; port_ records the actual port, so a requested
    // port 0 becomes the one the system picked and re-binding later reuses it.
    void open(unsigned short port) {
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        port_ = acceptor_.local_endpoint().port();
    }

    unsigned short port() const { return port_; }

    // Brings the acceptor in line with the RefuseConnections fault and does nothing when it
    // already matches; listening_ starts false, so the first call begins listening unless the
    // fault is already set.
    void follow_faults() {
        bool refuse = broker_.faults().active(Fault::RefuseConnections);
        if (refuse && listening_) {
            boost::system::error_code ec;
            // Closing aborts the pending accept, which ends accept_loop, and the acceptor is then
            // re-bound to the same port without listening.
            acceptor_.close(ec);
            listening_ = false;
            open(port_);
        } else if (!refuse && !listening_) {
            acceptor_.listen();
            listening_ = true;
            // A new accept loop is started for each transition into listening, after the previous
            // one ended with the closed acceptor.
            asio::co_spawn(io_, accept_loop(), report_failure);
        }
    }

  private:
    awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(as_tuple);
            if (ec) {
                // Ends when the acceptor was closed by follow_faults; any other accept error is
                // skipped and accepting continues.
                if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
                continue;
            }
            // Disables Nagle's algorithm so small frames are not held back; a failure to set it is
            // ignored.
            socket.set_option(tcp::no_delay(true), ec);
            auto link = std::make_shared<TwsLink>(std::move(socket));
            asio::co_spawn(io_, link->run(broker_), report_failure);
        }
    }

    asio::io_context& io_;
    Broker& broker_;
    tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    bool listening_ = false;
};

struct ControlAnswer {
    unsigned status = 200;
    std::string body;
};

// Routes on the exact target and method, so a target with a query string, or a known path with
// another method, gets the 404 at the end.
ControlAnswer control(const http::request<http::string_body>& req, Broker& broker,
                      Listener& listener) {
    std::string target(req.target());
    auto faults_json = [&] { return nlohmann::json{{"faults", broker.faults().names()}}.dump(); };
    bool get = req.method() == http::verb::get;
    bool post = req.method() == http::verb::post;
    if (target == "/__sim/requests" && get) return {200, broker.log().to_json_array()};
    if (target == "/__sim/requests" && req.method() == http::verb::delete_) {
        broker.log().clear();
        return {200, "{}"};
    }
    if (target == "/__sim/faults" && get) return {200, faults_json()};
    if (target == "/__sim/sessions" && get) return {200, broker.sessions_json()};
    if (target == "/__sim/drop" && post)
        return {200, nlohmann::json{{"dropped", broker.drop_all()}}.dump()};
    if (target == "/__sim/connectivity" && post) {
        // {"lost_for_ms": N, "restore": "data-lost" | "data-maintained"}
        auto body = nlohmann::json::parse(req.body(), nullptr, false);
        const bool valid = body.is_object() && body.contains("lost_for_ms") &&
                           body["lost_for_ms"].is_number_unsigned() && body.contains("restore") &&
                           (body["restore"] == "data-lost" || body["restore"] == "data-maintained");
        if (!valid) return {400, R"({"error":"lost_for_ms and restore are required"})"};
        // The answer reports the count the broker returns for the notified sessions; "data-lost"
        // passes true and "data-maintained" false.
        int told = broker.lose_connectivity(
            std::chrono::milliseconds(body["lost_for_ms"].get<std::uint32_t>()),
            body["restore"] == "data-lost");
        return {200, nlohmann::json{{"told", told}}.dump()};
    }
    if (target == "/__sim/notice" && post) {
        // {"code": N, "text": "...", "symbol": "AAPL"?}
        auto body = nlohmann::json::parse(req.body(), nullptr, false);
        const bool valid = body.is_object() && body.contains("code") &&
                           body["code"].is_number_integer() && body.contains("text") &&
                           body["text"].is_string() &&
                           (!body.contains("symbol") || body["symbol"].is_string());
        if (!valid) return {400, R"({"error":"code and text are required"})"};
        int told = broker.notice(body["code"].get<int>(), body["text"].get<std::string>(),
                                 body.value("symbol", std::string()));
        return {200, nlohmann::json{{"told", told}}.dump()};
    }
    if (target == "/__sim/fault" && post) {
        auto body = nlohmann::json::parse(req.body(), nullptr, false);
        if (!body.is_object()) return {400, R"({"error":"the body is not a JSON object"})"};
        std::vector<Fault> set, clear;
        // Every name in both arrays is validated before any fault changes, so a request with one
        // unknown name leaves the fault set as it was.
        for (auto [key, into] : {std::pair{"set", &set}, std::pair{"clear", &clear}}) {
            if (!body.contains(key)) continue;
            if (!body[key].is_array()) return {400, R"({"error":"set and clear are arrays"})"};
            for (const auto& name : body[key]) {
                auto fault =
                    name.is_string() ? fault_from_name(name.get<std::string>()) : std::nullopt;
                if (!fault) return {400, R"({"error":"unknown fault"})"};
                into->push_back(*fault);
            }
        }
        // Clears go first, so a fault named in both "set" and "clear" ends up set.
        for (Fault f : clear) broker.faults().clear(f);
        for (Fault f : set) broker.faults().set(f);
        // Applies a change to RefuseConnections to the API port at once.
        listener.follow_faults();
        return {200, faults_json()};
    }
    return {404, R"({"error":"not found"})"};
}

awaitable<void> serve_control(tcp::socket socket, Broker& broker, Listener& listener) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        // A fresh parser for each request, with a body limit of 1 MiB (1 << 20 bytes); the buffer
        // outlives the loop so bytes already received for the next request are kept.
        http::request_parser<http::string_body> parser;
        parser.body_limit(1 << 20);
        // A client idle for 60 seconds makes the read fail, which ends this connection.
        stream.expires_after(std::chrono::seconds(60));
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, as_tuple);
        if (ec) break;
        auto req = parser.release();
        ControlAnswer answer = control(req, broker, listener);
        http::response<http::string_body> res{static_cast<http::status>(answer.status),
                                              req.version()};
        res.set(http::field::content_type, "application/json");
        res.keep_alive(req.keep_alive());
        res.body() = std::move(answer.body);
        res.prepare_payload();
        auto [wec, wn] = co_await http::async_write(stream, res, as_tuple);
        // The connection stays open only while the client asks for keep-alive and the write
        // succeeded.
        if (wec || !req.keep_alive()) break;
    }
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
}

awaitable<void> control_loop(tcp::acceptor& acceptor, Broker& broker, Listener& listener) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(as_tuple);
        if (ec) {
            // Only cancellation ends accepting; other errors are skipped so one failed accept does
            // not stop the control channel.
            if (ec == asio::error::operation_aborted) co_return;
            continue;
        }
        asio::co_spawn(acceptor.get_executor(), serve_control(std::move(socket), broker, listener),
                       report_failure);
    }
}

// The next period starts after `work` returns, so runs are spaced by the period plus the time the
// work takes, not fixed to a grid.
awaitable<void> every(std::chrono::milliseconds period, std::function<void()> work) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(period);
        auto [ec] = co_await timer.async_wait(as_tuple);
        if (ec) co_return;
        work();
    }
}

// Returns false when the temporary file cannot be written or the rename fails; the rename replaces
// an existing file at `path`.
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

int serve(const ServeOptions& options, Market market, FaultSet faults, RequestLog& log) {
    // Ignoring SIGPIPE makes a write to a peer that has gone away fail with an error code instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    asio::io_context io;
    AsioScheduler scheduler(io);
    // Both periods are read before `market` is moved into the broker, since the moved-from market
    // cannot be relied on afterwards.
    auto tick = std::chrono::milliseconds(market.settings().tick_ms);
    auto pnl = std::chrono::milliseconds(market.settings().pnl_ms);
    Broker broker(std::move(market), std::move(faults), log, scheduler, options.server_version);

    Listener listener(io, broker);
    tcp::acceptor control_acceptor(io);
    try {
        // Binding happens before anything is written or printed, so the port files and the printed
        // lines hold actual ports, including ones chosen by the system for port 0.
        listener.open(options.port);
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.control_port);
        control_acceptor.open(endpoint.protocol());
        control_acceptor.set_option(tcp::acceptor::reuse_address(true));
        control_acceptor.bind(endpoint);
        control_acceptor.listen();
        // Called last in the try block, it starts listening on the API port unless connections are
        // already refused.
        listener.follow_faults();
    } catch (const std::exception& e) {
        fmt::print(stderr, "cannot listen on 127.0.0.1:{} (control {}): {}\n", options.port,
                   options.control_port, e.what());
        return 1;
    }
    unsigned short port = listener.port();
    unsigned short control_port = control_acceptor.local_endpoint().port();
    if (!options.port_file.empty() && !write_port_file(options.port_file, port)) {
        fmt::print(stderr, "cannot write the port file {}\n", options.port_file);
        return 1;
    }
    if (!options.control_port_file.empty() &&
        !write_port_file(options.control_port_file, control_port)) {
        fmt::print(stderr, "cannot write the control port file {}\n", options.control_port_file);
        return 1;
    }
    fmt::print("listening on 127.0.0.1:{}\n", port);
    fmt::print("control on 127.0.0.1:{}\n", control_port);
    // Flushed so a process reading this output sees both lines before the server starts serving.
    std::fflush(stdout);

    // The broker, listener and acceptor are locals of this function and every coroutine refers to
    // them, so all the work runs inside io.run() below.
    asio::co_spawn(io, control_loop(control_acceptor, broker, listener), report_failure);
    asio::co_spawn(io, every(tick, [&] { broker.tick(); }), report_failure);
    asio::co_spawn(io, every(pnl, [&] { broker.pnl_tick(); }), report_failure);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    // SIGINT or SIGTERM stops the event loop, io.run() returns, and serve returns 0.
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    io.run();
    return 0;
}

}  // namespace kestrel::sim::tws
