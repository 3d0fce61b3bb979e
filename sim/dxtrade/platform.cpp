/*
 * Serves the simulated platform. handle() sends /__sim/ control calls to control() and everything
 * else to answer(), then layers the active faults onto the answer. answer() checks login, session
 * and CSRF token before dispatching through a route table. Push clients are admitted by
 * authorize_push and registered by attach_push, and each message then goes through send(), which
 * frames it and applies frame-level faults. start() arms two self-rescheduling timers: tick()
 * steps prices, pushes quotes and metrics and works orders, while send_heartbeats() keeps
 * connections alive. The market, ledger, sessions and connections are shared state read and
 * changed by every path.
 */
#include "platform.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "atmosphere.hpp"
#include "hostile.hpp"

namespace kestrel::sim::dxtrade {
namespace {

// substr clamps to the text, so a shorter text simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// market_ and ledger_ read scenario_ after it has been moved in, so they depend on being declared
// after it, and ledger_ after market_. rng_ is seeded from random_device, so ids and uuids differ
// per run, independent of the market seed.
Platform::Platform(Scenario scenario, FaultSet faults, RequestLog& log, Scheduler& scheduler)
    : scenario_(std::move(scenario)),
      faults_(std::move(faults)),
      log_(log),
      scheduler_(scheduler),
      market_(scenario_.symbols, scenario_.seed, now_ms()),
      ledger_(scenario_, market_, now_ms()),
      rng_(std::random_device{}()) {}

std::int64_t Platform::now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Each draw is consumed four bits at a time, lowest first, for at most 16 digits, and further
// draws follow until length is reached.
std::string Platform::random_hex(std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    while (out.size() < length) {
        std::uint64_t bits = rng_();
        for (int i = 0; i < 16 && out.size() < length; ++i, bits >>= 4)
            out.push_back(kDigits[bits & 15]);
    }
    return out;
}

// Shapes the 32 digits as a version-4 UUID, 8-4-4-4-12. Digit 12 becomes '4', and digit 16 picks
// from "89ab" by its character code mod 4: 'c' (99) gives index 3, so 'b'.
std::string Platform::random_uuid() {
    std::string hex = random_hex(32);
    hex[12] = '4';
    hex[16] = "89ab"[hex[16] % 4];
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                       hex.substr(16, 4), hex.substr(20));
}

// Both callbacks reschedule themselves, so one call keeps them running; a second call would double
// both timers.
void Platform::start() {
    scheduler_.after(std::chrono::milliseconds(scenario_.tick_ms), [this] { tick(); });
    scheduler_.after(std::chrono::milliseconds(scenario_.heartbeat_ms),
                     [this] { send_heartbeats(); });
}

HttpResponse Platform::handle(const HttpRequest& request) {
    // Control calls skip every fault below, and they are not recorded in the request log.
    if (starts_with(request.path(), "/__sim/")) return control(request);
    HttpResponse response = answer(request);
    if (faults_.active(Fault::HostileTexts))
        response.body = with_hostile_texts(response.body, true);
    // SlowAnswers only raises the delay to at least 3 s, keeping any longer delay already set.
    if (faults_.active(Fault::SlowAnswers))
        response.delay = std::max(response.delay, std::chrono::milliseconds(3000));
    const bool order_change =
        (request.method == "POST" &&
         (request.path() == "/api/orders/single" || request.path() == "/api/positions/close")) ||
        (request.method == "DELETE" && request.path() == "/api/orders/cancel");
    // Handled, then the link goes: the client never learns that the order stands.
    if (order_change && faults_.active(Fault::DropAfterOrder)) response.cut = true;
    return response;
}

// Every non-control request is logged before any check, so refused and unauthenticated calls
// appear in the log too.
HttpResponse Platform::answer(const HttpRequest& request) {
    const std::string path = request.path();
    log_.record(request.log_entry());
    try {
        const std::string& m = request.method;
        if ((path == "/" || path == "/login") && (m == "GET" || m == "HEAD"))
            return login_page(request);
        if (path == "/api/auth/login") {
            return m == "POST" ? login(request)
                               : error_response(405, "METHOD_NOT_ALLOWED", "Use POST");
        }
        if (!starts_with(path, "/api/")) return error_response(404, "NOT_FOUND", "No such page");
        // A platform whose session ended: API calls go to the login page, or are refused.
        if (faults_.active(Fault::ApiRedirect)) {
            HttpResponse to_login = json_response(302, "");
            to_login.content_type = "text/html;charset=UTF-8";
            to_login.location = "/";
            return to_login;
        }
        if (faults_.active(Fault::Api401))
            return error_response(401, "UNAUTHORIZED", "Not logged in or session expired");

        Session* session = session_of(request);
        if (session == nullptr) {
            return error_response(401, "UNAUTHORIZED", "Not logged in or session expired");
        }
        bool changes_state = m == "POST" || m == "PUT" || m == "DELETE";
        // The CSRF token is enforced only on state-changing methods, and only for a session that
        // holds a token.
        if (changes_state && !session->csrf.empty() &&
            request.header("X-CSRF-Token") != session->csrf) {
            return error_response(403, "CSRF_TOKEN_MISMATCH", "Invalid CSRF token");
        }

        // The route table is rebuilt per request; its lambdas capture session and request by
        // reference, which stay valid for this call only.
        struct Route {
            std::string_view method;
            std::string_view path;
            std::function<HttpResponse()> run;
        };
        const Route routes[] = {
            {"POST", "/api/accounts/switch", [&] { return switch_account(*session, request); }},
            {"PUT", "/api/userSettings", [&] { return user_settings(request); }},
            {"POST", "/api/userSettings", [&] { return user_settings(request); }},
            {"GET", "/api/userSettings", [&] { return user_settings(request); }},
            {"POST", "/api/prospectiveMetrics/orders/single", [&] { return precheck(request); }},
            {"POST", "/api/orders/single", [&] { return place_order(request); }},
            {"DELETE", "/api/orders/cancel", [&] { return cancel_order(request); }},
            {"POST", "/api/positions/close", [&] { return close_position(request); }},
            {"POST", "/api/orders/historyToOrders",
             [&] { return order_history(*session, request); }},
            {"GET", "/api/suggest", [&] { return suggest(request); }},
            {"GET", "/api/instruments/info", [&] { return instrument_info(request); }},
            {"PUT", "/api/instruments/subscribeInstrumentSymbols",
             [&] { return subscribe_instruments(*session, request); }},
            {"PUT", "/api/marketdata", [&] { return market_data(*session, request); }},
            {"POST", "/api/shortlocate/issue", [&] { return locate_issue(request); }},
            {"POST", "/api/shortlocate/accept", [&] { return locate_accept(request); }},
            {"POST", "/api/shortlocate/decline", [&] { return locate_decline(request); }},
        };
        // A known path with the wrong method gets 405 rather than 404: GET /api/orders/single is
        // refused with METHOD_NOT_ALLOWED.
        bool known_path = false;
        for (const auto& route : routes) {
            if (route.path != path) continue;
            known_path = true;
            if (route.method == m) return route.run();
        }
        if (known_path)
            return error_response(405, "METHOD_NOT_ALLOWED",
                                  fmt::format("{} is not allowed here", m));
        return error_response(404, "NOT_FOUND", fmt::format("No endpoint {}", path));
    } catch (const std::exception& e) {
        // Malformed input that slipped past a check must not take the platform down.
        return error_response(400, "INVALID_REQUEST", e.what());
    }
}

HttpResponse Platform::control(const HttpRequest& request) {
    const std::string path = request.path();
    // The requests endpoint returns the log as a JSON array on GET and empties it on DELETE.
    if (path == "/__sim/requests" && request.method == "GET") {
        return json_response(200, log_.to_json_array());
    }
    if (path == "/__sim/requests" && request.method == "DELETE") {
        log_.clear();
        return json_response(200, R"({"cleared":true})");
    }
    if (path == "/__sim/drop-push" && request.method == "POST") {
        int dropped = 0;
        // Only connections whose sink is still alive are dropped and counted.
        for (auto& [id, connection] : connections_) {
            if (auto sink = connection.sink.lock()) {
                sink->drop();
                ++dropped;
            }
        }
        return json_response(200, wire::dump(wire::Json{{"dropped", dropped}}));
    }
    if (path == "/__sim/price" && request.method == "POST") {
        // Parsing with exceptions off yields a discarded value on bad JSON, which the check below
        // turns into a 400.
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("symbol") ||
            !body["symbol"].is_string() || !body.contains("price") || !body["price"].is_number() ||
            market_.find(body["symbol"].get<std::string>()) == nullptr) {
            return error_response(400, "INVALID_REQUEST",
                                  R"(expected {"symbol": a known symbol, "price": number})");
        }
        const std::string symbol = body["symbol"].get<std::string>();
        market_.set_price(symbol, body["price"].get<double>(), now_ms());
        // After the price is set, it goes out at once to each connection whose session subscribes
        // to the symbol, without a summary.
        for (auto& [id, c] : connections_) {
            if (sessions_[c.session_id].subscriptions.contains(symbol))
                send_prices(c, {symbol}, false);
        }
        return json_response(200, R"({"pushed":true})");
    }
    if (path == "/__sim/flood" && request.method == "POST") return start_flood(request);
    if (path == "/__sim/expire-sessions" && request.method == "POST") return expire_sessions();
    if (path == "/__sim/accounts" && request.method == "POST") return accounts_changed(request);
    if (path == "/__sim/faults" && request.method == "GET") {
        return json_response(200, wire::dump(wire::Json{{"faults", faults_.names()}}));
    }
    // Every name is validated before any change, so one bad name leaves the faults untouched.
    // Clears run before sets, so a fault named in both lists ends up set.
    if (path == "/__sim/fault" && request.method == "POST") {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            return error_response(400, "INVALID_REQUEST",
                                  R"(expected {"set":[...],"clear":[...]})");
        }
        std::vector<Fault> to_set, to_clear;
        for (auto [key, target] : {std::pair{"set", &to_set}, std::pair{"clear", &to_clear}}) {
            if (!body.contains(key)) continue;
            if (!body[key].is_array())
                return error_response(400, "INVALID_REQUEST",
                                      fmt::format("\"{}\" must be an array", key));
            for (const auto& name : body[key]) {
                auto fault =
                    name.is_string() ? fault_from_name(name.get<std::string>()) : std::nullopt;
                if (!fault)
                    return error_response(400, "UNKNOWN_FAULT",
                                          fmt::format("unknown fault: {}", name.dump()));
                target->push_back(*fault);
            }
        }
        for (Fault f : to_clear) faults_.clear(f);
        for (Fault f : to_set) faults_.set(f);
        return json_response(200, wire::dump(wire::Json{{"faults", faults_.names()}}));
    }
    return error_response(404, "NOT_FOUND",
                          fmt::format("No simulator endpoint {} {}", request.method, path));
}

// ---- push channel ----------------------------------------------------------------------------

std::variant<PushGrant, HttpResponse> Platform::authorize_push(const HttpRequest& request) {
    // Only a logged-in session asking for the websocket transport on /client/connector gets a
    // grant; the grant records whether frames should carry their size.
    log_.record(request.log_entry());
    if (request.path() != "/client/connector")
        return error_response(404, "NOT_FOUND", "No push endpoint here");
    Session* session = session_of(request);
    if (session == nullptr)
        return error_response(401, "UNAUTHORIZED", "Not logged in or session expired");
    if (request.query("X-Atmosphere-Transport").value_or("") != "websocket") {
        return error_response(400, "INVALID_REQUEST", "Only the websocket transport is served");
    }
    return PushGrant{session->id,
                     request.query("X-Atmosphere-TrackMessageSize").value_or("") == "true"};
}

// Connection ids only increase. The handshake goes first, then the initial state; DropSocket then
// cuts the link at once.
void Platform::attach_push(const PushGrant& grant, const std::shared_ptr<PushSink>& sink) {
    std::uint64_t id = next_connection_++;
    Connection& c = connections_[id];
    c.sink = sink;
    c.session_id = grant.session_id;
    c.tracking_id = random_uuid();
    c.track_size = grant.track_size;
    // The tracking id goes out even to a silenced client: it is part of the opening handshake.
    sink->send_text(atmosphere::frame(
        atmosphere::protocol_message(c.tracking_id, scenario_.heartbeat_ms), c.track_size));
    send_initial(id);
    if (faults_.active(Fault::DropSocket)) sink->drop();
    if (faults_.active(Fault::ShortPush)) {
        // The weak_ptr keeps the scheduled drop from holding a closed sink alive, and a sink
        // already gone is left alone.
        scheduler_.after(std::chrono::milliseconds(scenario_.push_close_ms),
                         [weak = std::weak_ptr<PushSink>(sink)] {
                             if (auto open = weak.lock()) open->drop();
                         });
    }
}

void Platform::send(Connection& c, std::string_view type, const std::string& account,
                    const wire::Json& body) {
    // Nothing is sent once the sink is gone or while silenced(); the account goes out JSON-encoded
    // as a string, or empty when none is given.
    auto sink = c.sink.lock();
    if (!sink || silenced()) return;
    std::string account_json = account.empty() ? std::string{} : wire::dump(wire::Json(account));
    const bool packed = faults_.active(Fault::PackedFrames);
    std::string body_json;
    if (packed && type == "ORDERS") {
        // Client order ids as another front-end writes them, with the frame separator inside.
        wire::Json orders = body;
        for (auto& order : orders) {
            // For example, orderId 7100001 gets clientOrderId "web|desk-7100001".
            if (order.contains("orderId"))
                order["clientOrderId"] = fmt::format("web|desk-{}", order["orderId"].dump());
        }
        body_json = wire::dump(orders);
    } else {
        body_json = wire::dump(body);
    }
    if (faults_.active(Fault::HostileTexts)) body_json = with_hostile_texts(body_json, false);
    std::string text =
        atmosphere::frame(atmosphere::envelope(type, account_json, body_json), c.track_size);
    if (packed) {
        // A frame of garbage first, then the message sharing its WebSocket message with a
        // heartbeat, as a platform that batches its writes sends them.
        sink->send_text(atmosphere::frame("\x01{]|[\"\\ud800", c.track_size));
        text += atmosphere::frame(atmosphere::kHeartbeatPadding, c.track_size);
    }
    sink->send_text(std::move(text));
}

// Counts every registered connection, including those whose sink is already gone and to which
// send() therefore writes nothing. Then it clears authenticated on every session.
HttpResponse Platform::expire_sessions() {
    int told = 0;
    for (auto& [id, c] : connections_) {
        send(c, "SESSION_EXPIRED", "", wire::Json::object());
        ++told;
    }
    for (auto& [id, session] : sessions_) session.authenticated = false;
    return json_response(200, wire::dump(wire::Json{{"told", told}}));
}

// Order matters. Accounts come first (unless late), then routes, the other accounts' metrics, the
// current account's state, the locate destinations, and the current account's undeclined locates.
void Platform::send_initial(std::uint64_t id) {
    Connection& c = connections_.at(id);
    const std::string account = sessions_[c.session_id].current_account;
    bool late = faults_.active(Fault::AccountsLate);
    if (!late) send_accounts(c);
    send_routes(c);
    // Metrics of the other accounts let a client show them at once after a switch.
    for (const auto* a : visible_accounts()) {
        if (a->id != account)
            send(c, "ACCOUNT_METRICS", a->id, wire::metrics_body(ledger_.metrics(a->id)));
    }
    send_account_state(c, account);
    send(c, "SHORT_LOCATE_DESTINATIONS", "",
         wire::Json{{"destinationCodes", scenario_.short_locate_destinations}});
    wire::Json locates = wire::Json::array();
    for (const auto& l : ledger_.locates()) {
        if (l.account == account && l.state != "DECLINED") {
            // Relies on every locate's account existing in the ledger, since the lookup is
            // dereferenced unchecked.
            locates.push_back(wire::locate_order(l, ledger_.account(l.account)->info.account_code));
        }
    }
    if (!locates.empty()) send(c, "SHORT_LOCATE_ORDER", account, locates);
    if (late) {
        // The delayed send looks the connection up by id, because tick() may have erased it in the
        // meantime.
        scheduler_.after(std::chrono::milliseconds(scenario_.accounts_late_ms), [this, id] {
            if (auto it = connections_.find(id); it != connections_.end())
                send_accounts(it->second);
        });
    }
}

void Platform::send_accounts(Connection& c) {
    // AccountsNever suppresses every accounts message, including the delayed one.
    if (faults_.active(Fault::AccountsNever)) return;
    const std::string& current = sessions_[c.session_id].current_account;
    const AccountBook* book = ledger_.account(current);
    send(c, "ACCOUNTS", "", wire::accounts_body(visible_accounts(), book ? &book->info : nullptr));
}

void Platform::send_routes(Connection& c) {
    wire::Json routes = wire::Json::object();
    for (const auto* a : visible_accounts()) routes[a->id] = routes_of(a->id);
    send(c, "DADI_DEFAULT_BROKERAGE_ROUTING", "", wire::Json{{"defaultRoutes", std::move(routes)}});
}

void Platform::send_instruments(Connection& c, const std::vector<std::string>& symbols) {
    wire::Json list = wire::Json::array();
    for (const auto& symbol : symbols) {
        if (const auto* s = market_.find(symbol)) {
            list.push_back(wire::instrument(*s));
            c.instruments_sent.insert(symbol);
        }
    }
    if (!list.empty()) send(c, "INSTRUMENTS", "", list);
}

// Instruments not yet sent on this connection go out first, deduplicated by sort and unique, so
// POSITIONS and ORDERS can refer to them.
void Platform::send_account_state(Connection& c, const std::string& account, bool snapshot) {
    if (ledger_.account(account) == nullptr) return;
    // Positions name their instrument by id only, so the instrument goes out first.
    std::vector<std::string> missing;
    for (const auto* p : ledger_.positions_of(account)) {
        if (!c.instruments_sent.contains(p->symbol)) missing.push_back(p->symbol);
    }
    for (const auto* o : ledger_.orders_of(account)) {
        if (!c.instruments_sent.contains(o->symbol)) missing.push_back(o->symbol);
    }
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    send_instruments(c, missing);

    wire::Json positions = wire::Json::array();
    for (const auto* p : ledger_.positions_of(account)) {
        positions.push_back(wire::position(*p, *market_.find(p->symbol), scenario_.username));
    }
    // WorkingOrdersOnly trims only snapshots; updates from publish_account pass false and always
    // carry every order.
    const bool working_only = snapshot && faults_.active(Fault::WorkingOrdersOnly);
    wire::Json orders = wire::Json::array();
    for (const auto* o : ledger_.orders_of(account)) {
        if (!working_only || o->working())
            orders.push_back(wire::order(*o, *market_.find(o->symbol)));
    }
    send(c, "POSITIONS", account, positions);
    send(c, "ORDERS", account, orders);
    send(c, "ACCOUNT_METRICS", account, wire::metrics_body(ledger_.metrics(account)));
}

// Unknown symbols are skipped, and nothing is sent when none are known. Messages go in the order
// QUOTE, TRADE and then SUMMARY.
void Platform::send_prices(Connection& c, const std::vector<std::string>& symbols,
                           bool with_summary) {
    wire::Json quotes = wire::Json::array(), trades = wire::Json::array(),
               summaries = wire::Json::array();
    for (const auto& symbol : symbols) {
        const auto* s = market_.find(symbol);
        if (s == nullptr) continue;
        const Quote& q = market_.quote(symbol);
        quotes.push_back(wire::quote(*s, q));
        trades.push_back(wire::trade(*s, q));
        if (with_summary) summaries.push_back(wire::summary(*s, q));
    }
    if (quotes.empty()) return;
    send(c, "QUOTE", "", quotes);
    send(c, "TRADE", "", trades);
    if (with_summary) send(c, "SUMMARY", "", summaries);
}

void Platform::send_heartbeats() {
    // The next beat is scheduled before the silenced check, so silencing pauses heartbeats without
    // stopping the timer.
    scheduler_.after(std::chrono::milliseconds(scenario_.heartbeat_ms),
                     [this] { send_heartbeats(); });
    if (silenced()) return;
    for (auto& [id, c] : connections_) {
        // Heartbeats go straight to the sink, bypassing send() and its faults.
        if (auto sink = c.sink.lock())
            sink->send_text(atmosphere::frame(atmosphere::kHeartbeatPadding, c.track_size));
    }
}

// Matches on the session's current account and skips connections whose sink has expired.
std::vector<Platform::Connection*> Platform::connections_on(const std::string& account) {
    std::vector<Connection*> list;
    for (auto& [id, c] : connections_) {
        if (!c.sink.expired() && sessions_[c.session_id].current_account == account)
            list.push_back(&c);
    }
    return list;
}

// Matches on the session id and skips connections whose sink has expired.
std::vector<Platform::Connection*> Platform::connections_of(const std::string& session_id) {
    std::vector<Connection*> list;
    for (auto& [id, c] : connections_) {
        if (!c.sink.expired() && c.session_id == session_id) list.push_back(&c);
    }
    return list;
}

void Platform::publish_account(const std::string& account) {
    // Sends update state rather than a snapshot, so the WorkingOrdersOnly fault does not trim it.
    for (Connection* c : connections_on(account)) send_account_state(*c, account, false);
}

void Platform::tick() {
    // Rescheduled first, so the timer keeps running whatever happens below. Connections with
    // expired sinks are pruned here.
    scheduler_.after(std::chrono::milliseconds(scenario_.tick_ms), [this] { tick(); });
    std::erase_if(connections_, [](const auto& entry) { return entry.second.sink.expired(); });
    ++ticks_;
    if (scenario_.prices_move) {
        market_.step(now_ms());
        for (auto& [id, c] : connections_) {
            const auto& subscribed = sessions_[c.session_id].subscriptions;
            send_prices(c, {subscribed.begin(), subscribed.end()}, false);
            // Open P&L follows the prices; once a second is plenty for a screen.
            if (ticks_ % 4 == 0) {
                const std::string& account = sessions_[c.session_id].current_account;
                if (!ledger_.positions_of(account).empty()) {
                    send(c, "ACCOUNT_METRICS", account,
                         wire::metrics_body(ledger_.metrics(account)));
                }
            }
        }
    }
    // Orders are worked on every tick, even when prices are not moving.
    work_orders();
}

}  // namespace kestrel::sim::dxtrade
