/*
 * Opens and runs one API connection to TWS. Connecting takes one deadline through four steps: the
 * socket, the handshake with the announced version range, the server-version reply, and the
 * start-API message. It then waits until TWS sends a next valid id or refuses. The shared Core
 * holds the socket, the start-up values and the routes, and a reader thread fills them. The later
 * Client methods check the server version where a feature needs it, take a request id from the
 * Core's counter, and hand the encoded frame to a Core registration or send.
 */
#include "tws/client.hpp"

#include <fmt/format.h>

#include <charconv>

#include "client_core.hpp"
#include "encode.hpp"
#include "fields.hpp"
#include "text.hpp"
#include "versions.hpp"

namespace tws {
namespace {

using detail::Clock;

// Used for handshake and start-up failures other than timeouts, TWS refusals and version
// mismatches, so callers see one kConnectFailed code for them.
Error start_up_error(std::string text) {
    return Error{client_error::kConnectFailed, std::move(text)};
}

// The handshake reply: server version and connection time, without a message id.
Result<std::pair<int, std::string>> read_handshake_reply(detail::Socket& socket,
                                                         detail::FrameReader& frames,
                                                         Clock::time_point deadline,
                                                         const ConnectOptions& options) {
    using Status = detail::FrameReader::Status;
    // Waits against the same deadline as the socket connect. The FrameReader belongs to connect
    // and later moves into the reader thread, so whatever it holds after this frame carries over.
    auto next = frames.next(socket, deadline);
    switch (next.status) {
        case Status::frame:
            break;
        case Status::closed:
        case Status::truncated:
            return std::unexpected(start_up_error(
                "connection reset by TWS during the handshake (API connections refused, or "
                "the client is not accepted)"));
        case Status::timed_out:
            return std::unexpected(Error{client_error::kTimedOut,
                                         "timed out waiting for the handshake reply from TWS"});
        case Status::too_long:
            return std::unexpected(start_up_error(
                fmt::format("handshake reply of {} bytes is not a TWS reply", next.length)));
        case Status::failed:
            return std::unexpected(start_up_error(
                fmt::format("reading the handshake reply failed: {}", std::strerror(next.error))));
    }
    // The first field is the server version. The second, the connection time, is optional and
    // becomes an empty string when the reply has only one field.
    detail::FieldReader in(next.payload);
    try {
        int version = detail::FieldReader::parse_integer<int>(in.text());
        std::string time = in.at_end() ? std::string() : in.string();
        // With options 100..187, a reply of 99 or 188 fails with kUpdateTws rather than a connect
        // error, so the caller can tell a version gap from a broken link.
        if (version < options.min_version || version > options.max_version) {
            return std::unexpected(Error{
                client_error::kUpdateTws,
                fmt::format("TWS answered with server version {}, outside the announced v{}..{}",
                            version, options.min_version, options.max_version)});
        }
        return std::pair{version, std::move(time)};
    } catch (const detail::FieldError& e) {
        return std::unexpected(start_up_error(fmt::format(
            "handshake reply is not a TWS reply ({}: {})", e.what, detail::printable(e.field))));
    }
}

// Waits for next valid id, the end of the connection, or a refusal such as 326.
Result<void> wait_for_start(Client::Core& core, Clock::time_point deadline) {
    // route and read_loop notify state_changed whenever one of these three flags changes, so this
    // wakes on the first of them or at the deadline.
    std::unique_lock lock(core.state_mutex);
    core.state_changed.wait_until(lock, deadline, [&] {
        return core.have_next_id || core.reader_done || core.refusal.has_value();
    });
    // A next valid id wins even if the reader has already ended, since start-up did complete.
    if (core.have_next_id) return {};
    // The refusal text is clipped to 300 characters for the message.
    std::string why = core.refusal ? fmt::format(": error {}: {}", core.refusal->code,
                                                 detail::printable(core.refusal->text, 300))
                                   : std::string();
    // A refusal is checked before reader_done, because TWS usually closes the socket right after
    // refusing, and this keeps its code rather than the generic reset.
    if (core.refusal) {
        // TWS's own code, so a caller can tell "client id in use" (326) from other refusals.
        return std::unexpected(
            Error{core.refusal->code, "connection reset by TWS during start-up" + why});
    }
    if (core.reader_done) {
        return std::unexpected(start_up_error("connection reset by TWS during start-up" + why));
    }
    // None of the three happened before the deadline.
    return std::unexpected(
        Error{client_error::kTimedOut, "timed out waiting for TWS to start the API session"});
}

}  // namespace

Result<std::shared_ptr<Client>> Client::connect(std::string_view host, int port, int client_id,
                                                ConnectOptions options) {
    // One deadline covers the socket connect, the handshake reply and the wait for start-up, so
    // options.timeout bounds the whole call.
    auto deadline = Clock::now() + options.timeout;
    auto socket = detail::Socket::connect(std::string(host), port, deadline);
    if (!socket) return std::unexpected(socket.error());
    if (auto sent =
            socket->write_all(detail::encode_handshake(options.min_version, options.max_version));
        !sent) {
        return std::unexpected(
            start_up_error("connection reset by TWS during the handshake: " + sent.error().text));
    }
    detail::FrameReader frames;
    // Fails if TWS closes the socket, stays silent past the deadline, or answers with a version
    // outside the announced range.
    auto reply = read_handshake_reply(*socket, frames, deadline, options);
    if (!reply) return std::unexpected(reply.error());

    // The Core takes ownership of the socket and the log sink. From here on, failures go through
    // the Core so that it can shut down the reader.
    auto core = std::make_shared<Core>(std::move(*socket), reply->first, std::move(reply->second),
                                       client_id, std::move(options.log));
    // Read by read_loop to decide when to probe a silent TWS and when to give up.
    core->quiet_limit = options.quiet_limit;
    core->answer_limit = options.answer_limit;
    core->say(LogLevel::debug,
              fmt::format("TWS server version {}, connection time {}", core->server_version,
                          detail::printable(core->connection_time)));
    // Sent before the reader starts, so its answers (managed accounts, next valid id) are read by
    // the reader thread.
    if (auto sent = core->send(detail::encode_start_api(client_id)); !sent) {
        return std::unexpected(
            start_up_error("connection reset by TWS during start-up: " + sent.error().text));
    }
    // The thread gets a raw Core pointer. The Core joins it in stop or when its reader member is
    // destroyed, so the pointer never outlives the Core.
    core->reader = std::jthread([core = core.get(), frames = std::move(frames)]() mutable {
        core->read_loop(std::move(frames));
    });
    // On failure, stop shuts the socket and joins the reader before the Core is released.
    if (auto started = wait_for_start(*core, deadline); !started) {
        core->stop();
        return std::unexpected(started.error());
    }
    return std::shared_ptr<Client>(new Client(std::move(core)));
}

// Accepts "host:port" or "[host]:port". For "localhost:7497", the split at the last colon gives
// host "localhost" and port 7497. For "[::1]:7497", it gives host "::1". A bracketed address
// without "]:" leaves both parts empty and is rejected below.
Result<std::shared_ptr<Client>> Client::connect(std::string_view address, int client_id,
                                                ConnectOptions options) {
    std::string_view host;
    std::string_view port_text;
    if (!address.empty() && address.front() == '[') {
        size_t close = address.find("]:");
        if (close != std::string_view::npos) {
            host = address.substr(1, close - 1);
            port_text = address.substr(close + 2);
        }
    } else if (size_t colon = address.rfind(':'); colon != std::string_view::npos) {
        host = address.substr(0, colon);
        port_text = address.substr(colon + 1);
    }
    int port = 0;
    // from_chars fails on an empty or out-of-range port. The end check also rejects trailing text,
    // such as "7497x".
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (host.empty() || port_text.empty() || ec != std::errc() ||
        end != port_text.data() + port_text.size()) {
        return std::unexpected(
            Error{client_error::kConnectFailed,
                  fmt::format("No connection: invalid address \"{}\" (expected host:port)",
                              detail::printable(address))});
    }
    return connect(host, port, client_id, std::move(options));
}

Client::Client(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// Dropping the Client stops the Core: the socket is shut and the reader joined, unless the
// destructor runs on the reader thread itself.
Client::~Client() { disconnect(); }

int Client::server_version() const { return core_->server_version; }
std::string Client::connection_time() const { return core_->connection_time; }
int Client::client_id() const { return core_->client_id; }
bool Client::is_connected() const { return core_->connected(); }

// The reader sets end_reason under state_mutex, so it is read under the same lock.
std::optional<std::string> Client::end_reason() const {
    std::lock_guard lock(core_->state_mutex);
    return core_->end_reason;
}

// Accounts that have already arrived are returned even when the reader has since ended, because
// that check comes first.
Result<std::vector<std::string>> Client::managed_accounts(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(core_->state_mutex);
    core_->state_changed.wait_for(
        lock, timeout, [&] { return core_->managed_accounts.has_value() || core_->reader_done; });
    if (core_->managed_accounts) return *core_->managed_accounts;
    if (core_->reader_done) {
        return std::unexpected(Error{client_error::kNotConnected, "not connected to TWS"});
    }
    return std::unexpected(
        Error{client_error::kTimedOut, "timed out waiting for the managed accounts from TWS"});
}

// fetch_add hands each caller a distinct id even across threads. route only ever raises this
// counter to TWS's value, never lowers it.
int Client::next_order_id() { return core_->next_order_id.fetch_add(1); }

Result<int> Client::fresh_order_id(std::chrono::milliseconds timeout) {
    // The answer count is taken before sending, so an answer that arrives before the wait below
    // still counts as new.
    int answers_before;
    {
        std::lock_guard lock(core_->state_mutex);
        answers_before = core_->next_id_answers;
    }
    // Sent on the order lane of the pacer, like other order traffic.
    if (auto sent = core_->send(detail::encode_req_ids(), detail::Pacer::Lane::order); !sent)
        return std::unexpected(sent.error());
    std::unique_lock lock(core_->state_mutex);
    const bool answered = core_->state_changed.wait_for(lock, timeout, [&] {
        return core_->next_id_answers != answers_before || core_->reader_done;
    });
    // A connection that ended reports not connected, even if an answer also came.
    if (core_->reader_done)
        return std::unexpected(Error{client_error::kNotConnected, "not connected to TWS"});
    if (!answered)
        return std::unexpected(
            Error{client_error::kTimedOut, "timed out waiting for TWS's next valid order id"});
    lock.unlock();
    // By now route has raised the counter to at least TWS's new value, so the id handed out is
    // fresh.
    return next_order_id();
}

// CancelWith::account_summary makes dropping the subscription send TWS a cancel for this request
// id.
Result<Subscription<AccountSummaryRow>> Client::req_account_summary(std::string_view group,
                                                                    std::string_view tags) {
    int id = core_->next_request_id.fetch_add(1);
    return core_->keyed_request<AccountSummaryRow>(
        detail::encode_req_account_summary(id, group, tags), id, Core::CancelWith::account_summary);
}

Result<Subscription<PositionRow>> Client::req_positions() { return core_->positions(); }

Result<Subscription<OrderUpdate>> Client::req_all_open_orders() { return core_->open_orders(); }

// The version is checked before an id is taken, so a refusal uses up no request id.
Result<Subscription<PnlUpdate>> Client::req_pnl(std::string_view account,
                                                std::string_view model_code) {
    if (core_->server_version < version::kPnl) {
        return std::unexpected(Error{client_error::kUpdateTws,
                                     "TWS is too old for P&L subscriptions (server version " +
                                         std::to_string(core_->server_version) + ")"});
    }
    int id = core_->next_request_id.fetch_add(1);
    return core_->keyed_request<PnlUpdate>(detail::encode_req_pnl(id, account, model_code), id,
                                           Core::CancelWith::pnl);
}

// Never fails. Once the connection is closed, it returns an already closed queue.
Subscription<OrderUpdate> Client::order_updates() { return core_->order_stream(); }

Subscription<Notice> Client::notices() { return core_->notice_stream(); }

std::shared_ptr<Doorbell> Client::doorbell() const { return core_->doorbell; }

// No subscription is made: statuses for the order reach order_updates and cancel streams.
Result<void> Client::place_order(int order_id, const Contract& contract, const Order& order) {
    return core_->send(detail::encode_place_order(core_->server_version, order_id, contract, order),
                       detail::Pacer::Lane::order);
}

// The version check applies only when a manual cancel time is given. The returned stream carries
// this order's statuses and notices until its cancel is answered.
Result<Subscription<OrderUpdate>> Client::cancel_order(int order_id,
                                                       std::string_view manual_cancel_time) {
    if (!manual_cancel_time.empty() && core_->server_version < version::kManualOrderTime) {
        return std::unexpected(
            Error{client_error::kUpdateTws, "TWS is too old for a manual order cancel time"});
    }
    return core_->cancel_stream(
        order_id, detail::encode_cancel_order(core_->server_version, order_id, manual_cancel_time));
}

// CancelWith::nothing: the single symbol-samples message both answers and ends the request.
Result<Subscription<ContractDescription>> Client::req_matching_symbols(std::string_view pattern) {
    if (core_->server_version < version::kMatchingSymbols) {
        return std::unexpected(
            Error{client_error::kUpdateTws, "TWS is too old for symbol searches (server version " +
                                                std::to_string(core_->server_version) + ")"});
    }
    int id = core_->next_request_id.fetch_add(1);
    return core_->keyed_request<ContractDescription>(
        detail::encode_req_matching_symbols(id, pattern), id, Core::CancelWith::nothing);
}

Result<Subscription<ContractDetails>> Client::req_contract_details(const Contract& contract) {
    int id = core_->next_request_id.fetch_add(1);
    return core_->keyed_request<ContractDetails>(
        detail::encode_req_contract_details(core_->server_version, id, contract), id,
        Core::CancelWith::nothing);
}

// With snapshot set, TickSnapshotEnd closes the stream. Otherwise it lasts until it is dropped,
// which sends a cancel.
Result<Subscription<MarketData>> Client::req_market_data(const Contract& contract,
                                                         std::string_view generic_ticks,
                                                         bool snapshot) {
    int id = core_->next_request_id.fetch_add(1);
    return core_->keyed_request<MarketData>(
        detail::encode_req_market_data(core_->server_version, id, contract, generic_ticks,
                                       snapshot),
        id, Core::CancelWith::market_data);
}

// Has no answer stream, so only the send result is returned.
Result<void> Client::req_market_data_type(int type) {
    return core_->send(detail::encode_req_market_data_type(type));
}

void Client::disconnect() { core_->stop(); }

}  // namespace tws
