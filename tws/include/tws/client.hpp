#pragma once

// A client of the TWS API socket protocol (Trader Workstation / IB Gateway).
//
// One connection per Client: a reader thread, owned by the client and joined when it
// disconnects, decodes every message and routes it by request id to the subscription of that
// request, and order messages to the client-wide order-update streams. Every request may be
// called from several threads at once.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tws/records.hpp"
#include "tws/result.hpp"
#include "tws/subscription.hpp"

namespace tws {

// The server versions this client announces ("v100..193") and decodes exactly. 194 adds a
// field to the error message and from 201 the server may switch to protobuf.
inline constexpr int kMinServerVersion = 100;
inline constexpr int kMaxServerVersion = 193;

enum class LogLevel { debug, warning };

// Where the client's diagnostic lines go (one line per call, no newline); called from the reader
// thread too, never after disconnect() returned, and must not disconnect or drop the client
// (its thread cannot join itself). The client never writes to the standard streams itself;
// without a sink its lines are dropped.
using LogSink = std::function<void(LogLevel, std::string_view)>;

struct ConnectOptions {
    // Covers the TCP connect, the handshake and the wait for the first next-valid-id.
    std::chrono::milliseconds timeout{std::chrono::seconds(10)};
    LogSink log;
    // The version range announced; narrowing it pins the negotiated version (tests, old TWS).
    int min_version = kMinServerVersion;
    int max_version = kMaxServerVersion;
    // TWS has no heartbeat of its own: after `quiet_limit` with nothing received the client asks
    // TWS for its time, and when nothing comes within `answer_limit` it ends the connection
    // ("TWS stopped answering"). Nothing extra is sent while messages flow.
    std::chrono::milliseconds quiet_limit{std::chrono::seconds(10)};
    std::chrono::milliseconds answer_limit{std::chrono::seconds(5)};
};

// Why a connection ended on the client's side because TWS went silent.
inline constexpr const char* kStoppedAnswering = "TWS stopped answering";

class Client {
  public:
    // Connects, runs the handshake and startApi, and waits for TWS's next valid id. Failure
    // texts: a refused connection contains "Connection refused"; a socket closed by TWS before
    // the start-up finished (client id in use, API refused) contains "connection reset" and the
    // error TWS sent before closing, if any, whose code is then the Error's (326: client id in
    // use). Every message sent afterwards is paced to TWS's limit per second, orders and
    // cancels ahead of the rest.
    static Result<std::shared_ptr<Client>> connect(std::string_view host, int port, int client_id,
                                                   ConnectOptions options = {});
    // `address` is "host:port" ("[::1]:4002" for IPv6 literals).
    static Result<std::shared_ptr<Client>> connect(std::string_view address, int client_id,
                                                   ConnectOptions options = {});

    ~Client();  // disconnects
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int server_version() const;
    std::string connection_time() const;  // as TWS sent it in the handshake reply
    int client_id() const;
    bool is_connected() const;
    // Once the connection is over: why, when the client ended it (kStoppedAnswering); nothing
    // while it is up or when TWS or the caller closed it.
    std::optional<std::string> end_reason() const;

    // The account codes from TWS's managed-accounts message (sent unasked after connecting),
    // in TWS order, empty entries left out. Waits up to `timeout` for that message.
    Result<std::vector<std::string>> managed_accounts(
        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // A fresh order id on every call, from the counter TWS seeded with next valid id.
    int next_order_id();
    // Asks TWS for its next valid id (after it refused one as a duplicate, 103), waits up to
    // `timeout` for the answer, and returns a fresh id at or above it.
    Result<int> fresh_order_id(std::chrono::milliseconds timeout = std::chrono::seconds(2));

    // Rows, then End, then updates until cancelled. TWS allows two live at once (322 beyond):
    // cancel after End.
    Result<Subscription<AccountSummaryRow>> req_account_summary(std::string_view group,
                                                                std::string_view tags);
    // Rows, then End, then updates until cancelled.
    Result<Subscription<PositionRow>> req_positions();
    // OpenOrder and OrderStatus items (notices may appear), End, then Closed.
    Result<Subscription<OrderUpdate>> req_all_open_orders();
    // Updates until cancelled.
    Result<Subscription<PnlUpdate>> req_pnl(std::string_view account,
                                            std::string_view model_code = {});

    // Every order status, open order, execution, commission report and order notice (error
    // messages whose id is not a live request id) of the connection from now on. Several
    // streams may be open; each gets everything.
    Subscription<OrderUpdate> order_updates();
    // Connection-level notices (id -1: market data farm status and the like).
    Subscription<Notice> notices();

    // Rung whenever any subscription of this client gets an answer or ends: one thread waiting
    // here can serve every subscription of the connection with try_next.
    std::shared_ptr<Doorbell> doorbell() const;

    // Sends the order; success means it was written to the socket, not that TWS accepted it.
    Result<void> place_order(int order_id, const Contract& contract, const Order& order);
    // Sends the cancel and returns that order's answers: its statuses and notices as items,
    // then End after a notice that is not a warning (202 after "Cancelled", 10148 already
    // filled, 10147 unknown) or after a Filled or Inactive status.
    Result<Subscription<OrderUpdate>> cancel_order(int order_id,
                                                   std::string_view manual_cancel_time = {});

    // Descriptions as items, then End (Closed after it).
    Result<Subscription<ContractDescription>> req_matching_symbols(std::string_view pattern);
    // Records as items, then End; an unknown contract gives Notice 200 instead of End.
    Result<Subscription<ContractDetails>> req_contract_details(const Contract& contract);
    // Ticks until cancelled (a snapshot ends with End).
    Result<Subscription<MarketData>> req_market_data(const Contract& contract,
                                                     std::string_view generic_ticks = {},
                                                     bool snapshot = false);
    Result<void> req_market_data_type(int type);

    // Closes the socket and waits for the reader thread to end: every subscription's reads
    // then give Closed and the log sink is not called any more. Idempotent.
    void disconnect();

    struct Core;  // the connection state shared with the reader thread

  private:
    explicit Client(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

}  // namespace tws
