#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "faults.hpp"
#include "fields.hpp"
#include "market.hpp"
#include "request_log.hpp"
#include "scheduler.hpp"
#include "requests.hpp"

namespace kestrel::sim::tws {

// The network end of one client connection, as the broker drives it.
class Connection {
  public:
    virtual ~Connection() = default;
    virtual void write(std::string frame) = 0;
    // Ends the connection once what is already queued has gone out.
    virtual void close() = 0;
};

struct HandshakeAnswer {
    std::string reply;         // the framed version answer; empty: send nothing
    bool close_after = false;  // end the connection (after the reply)
};

// The simulated TWS: answers each connection's requests from the market, streams market data
// and P&L, and routes order updates to the client that owns the order.
class Broker {
  public:
    Broker(Market market, FaultSet faults, RequestLog& log, Scheduler& scheduler,
           int server_version);

    int attach(std::shared_ptr<Connection> link);
    HandshakeAnswer handshake(int serial, std::string_view prefix, std::string_view versions);
    void receive(int serial, std::span<const std::string_view> fields);
    // Something that is not the protocol arrived; the connection is closed by the caller.
    void garbage(int serial, std::string_view why);
    void detach(int serial);

    void tick();      // prices move, market data goes out, resting orders fill
    void pnl_tick();  // P&L updates
    int drop_all();   // cuts every connection, as TWS going away does
    // TWS loses its own link to IB (1100 to every client; no market data or P&L meanwhile) and
    // gets it back after `outage`: with `data_lost` (1101) every market-data line and P&L
    // subscription is gone and has to be asked for again, otherwise (1102) they carry on.
    // Returns the number of clients told.
    int lose_connectivity(std::chrono::milliseconds outage, bool data_lost);
    // Sends error `code` with `text` to every started client: with id -1, or, for a symbol, on
    // each of its market-data lines (which carry on, as TWS's do). Returns the messages sent.
    int notice(int code, std::string_view text, std::string_view symbol);

    FaultSet& faults() { return faults_; }
    RequestLog& log() { return log_; }
    std::string sessions_json() const;

  private:
    struct Line {
        std::string symbol;
        bool delayed = false;
        double bid = 0, ask = 0, last = 0;  // as last sent
    };
    struct Client {
        int serial = 0;
        std::shared_ptr<Connection> link;
        int version = 0;
        int client_id = -1;  // set by startApi
        bool started = false;
        int market_data_type = 1;
        std::map<std::int64_t, Line> lines;
        std::set<std::int64_t> summaries;
        std::map<std::int64_t, std::string> pnl;
        bool positions = false;
        std::deque<std::chrono::steady_clock::time_point> received;  // in the last second
        int pacing_errors = 0;
    };

    void send(Client& c, const Message& m);
    Client* owner_of(const Order& o);
    void record(const Client& c, const Request& r);

    std::string accounts_text() const;
    void start_api(Client& c, const Request& r);
    void account_summary(Client& c, const Request& r);
    void positions(Client& c);
    void open_orders(Client& c, bool all);
    void place_order(Client& c, const Request& r);
    // Only the client id that placed an order may cancel it (client 0 and a global cancel may
    // cancel any).
    void cancel_order(Client& c, std::int64_t id, bool any_client = false);
    // TWS takes 50 messages a second from a client and answers each one beyond with error 100.
    void count_for_pacing(Client& c);
    void executions(Client& c, const Request& r);
    void matching_symbols(Client& c, const Request& r);
    void contract_details(Client& c, const Request& r);
    void market_data(Client& c, const Request& r);
    void cancel_market_data(Client& c, std::int64_t ticker);
    void market_data_type(Client& c, const Request& r);
    void pnl(Client& c, const Request& r);
    void send_pnl(Client& c, std::int64_t req, const std::string& account);

    void restore_connectivity(bool data_lost);
    void report(const Order& o, Client* to);  // open order + status
    void fill(Order& o);
    void send_quote(Client& c, std::int64_t ticker, Line& line, bool everything);

    Market market_;
    FaultSet faults_;
    RequestLog& log_;
    Scheduler& scheduler_;
    int server_version_;
    int next_serial_ = 1;
    std::map<int, Client> clients_;
    bool ib_link_down_ = false;
};

}  // namespace kestrel::sim::tws
