#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "faults.hpp"
#include "http_message.hpp"
#include "ledger.hpp"
#include "market.hpp"
#include "request_log.hpp"
#include "scheduler.hpp"
#include "scenario.hpp"
#include "wire.hpp"

namespace kestrel::sim::dxtrade {

// One open push connection as the network layer exposes it to the platform.
class PushSink {
  public:
    virtual ~PushSink() = default;
    virtual void send_text(std::string frame) = 0;
    // Frames handed over but not yet written to the socket.
    virtual std::size_t queued() const = 0;
    // Ends the connection without a closing handshake.
    virtual void drop() = 0;
};

struct PushGrant {
    std::string session_id;
    bool track_size = true;
};

// The simulated trading platform: sessions, the HTTP API and the push channel's content.
// Everything runs on one thread; the network layer calls in and the scheduler calls back.
class Platform {
  public:
    Platform(Scenario scenario, FaultSet faults, RequestLog& log, Scheduler& scheduler);

    void start();
    HttpResponse handle(const HttpRequest& request);
    // Decides a WebSocket upgrade: a grant, or the response that refuses it.
    std::variant<PushGrant, HttpResponse> authorize_push(const HttpRequest& request);
    void attach_push(const PushGrant& grant, const std::shared_ptr<PushSink>& sink);

  private:
    struct Session {
        std::string id;
        std::string csrf;
        bool authenticated = false;
        std::string current_account;
        std::set<std::string> subscriptions;
    };
    struct Connection {
        std::weak_ptr<PushSink> sink;
        std::string session_id;
        std::string tracking_id;
        bool track_size = true;
        std::set<std::string> instruments_sent;
        // A measurement's burst still to push: the frames sent in turn and how many are left.
        std::vector<std::string> flood_frames;
        std::size_t flood_next = 0;
        std::int64_t flood_left = 0;
    };

    // Sessions and accounts.
    HttpResponse login_page(const HttpRequest& request);
    HttpResponse login(const HttpRequest& request);
    HttpResponse switch_account(Session& session, const HttpRequest& request);
    HttpResponse user_settings(const HttpRequest& request);
    // The account list changed under the sessions: each gets `{"current"}` (or, without it, the
    // default account when its own is gone) and every push connection the new list.
    HttpResponse accounts_changed(const HttpRequest& request);
    Session* session_of(const HttpRequest& request);
    std::string new_session(std::string csrf);
    std::vector<const ScenarioAccount*> visible_accounts() const;
    std::string default_account() const;
    std::map<std::string, std::string> routes_of(const std::string& account) const;

    // Trading.
    HttpResponse precheck(const HttpRequest& request);
    HttpResponse place_order(const HttpRequest& request);
    HttpResponse cancel_order(const HttpRequest& request);
    HttpResponse close_position(const HttpRequest& request);
    // Every session ends: each push connection is told SESSION_EXPIRED, API calls get 401.
    HttpResponse expire_sessions();
    HttpResponse order_history(Session& session, const HttpRequest& request);
    std::variant<Order, HttpResponse> read_order_payload(const HttpRequest& request);
    void work_orders();

    // Market data.
    HttpResponse suggest(const HttpRequest& request);
    HttpResponse instrument_info(const HttpRequest& request);
    HttpResponse subscribe_instruments(Session& session, const HttpRequest& request);
    HttpResponse market_data(Session& session, const HttpRequest& request);
    void tick();

    // Short locates.
    HttpResponse locate_issue(const HttpRequest& request);
    HttpResponse locate_accept(const HttpRequest& request);
    HttpResponse locate_decline(const HttpRequest& request);
    void push_locate(const Locate& locate);

    // The simulator's own control endpoints.
    HttpResponse control(const HttpRequest& request);
    HttpResponse start_flood(const HttpRequest& request);
    // Tops up every flooding connection's send queue; true while any burst is unfinished.
    void flood_step();
    std::vector<std::string> flood_frames(const Connection& connection, const std::string& type);
    // The platform's answer before the faults that damage answers are applied.
    HttpResponse answer(const HttpRequest& request);

    // Push channel.
    void send(Connection& connection, std::string_view type, const std::string& account,
              const wire::Json& body);
    void send_initial(std::uint64_t connection_id);
    void send_accounts(Connection& connection);
    void send_routes(Connection& connection);
    void send_instruments(Connection& connection, const std::vector<std::string>& symbols);
    // A `snapshot` (on opening, on a switch) under `working-orders-only` lists working orders
    // only; the push of a change lists them all.
    void send_account_state(Connection& connection, const std::string& account,
                            bool snapshot = true);
    void send_prices(Connection& connection, const std::vector<std::string>& symbols,
                     bool with_summary);
    void send_heartbeats();
    // Live connections whose session works on this account / belong to this session.
    std::vector<Connection*> connections_on(const std::string& account);
    std::vector<Connection*> connections_of(const std::string& session_id);
    // Orders, positions and metrics of the account to every connection working on it.
    void publish_account(const std::string& account);
    bool silenced() const { return faults_.active(Fault::Silence); }

    std::string random_hex(std::size_t length);
    std::string random_uuid();
    static std::int64_t now_ms();

    Scenario scenario_;
    FaultSet faults_;
    RequestLog& log_;
    Scheduler& scheduler_;
    Market market_;
    Ledger ledger_;
    std::map<std::string, Session> sessions_;
    std::map<std::uint64_t, Connection> connections_;
    std::uint64_t next_connection_ = 1;
    std::map<std::string, std::string> user_settings_;
    std::map<std::string, std::map<std::string, std::string>> user_routes_;
    std::mt19937_64 rng_;
    int ticks_ = 0;
    // A flood step is waiting on the scheduler: a second burst joins it instead of a second loop.
    bool flood_pending_ = false;
};

}  // namespace kestrel::sim::dxtrade
