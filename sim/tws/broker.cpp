/*
 * Simulates the broker side of the TWS API. Each connection is attached as a Client keyed by a
 * serial and goes through the version handshake. It must then send start-API (message 71) before
 * any other request is answered; after that, requests are decoded, logged and dispatched by
 * message id. Orders, positions, executions and quotes live in Market, and Broker turns their
 * changes into outgoing messages for the requesting client, the order's owner or subscribers.
 * Delayed fills and outage recovery run through the Scheduler, while tick() and pnl_tick() push
 * quote changes, limit fills and PnL updates. Fault switches are checked at the points where they
 * change or suppress a reply.
 */
#include "broker.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "encode.hpp"
#include "versions.hpp"

namespace kestrel::sim::tws {
namespace {

using nlohmann::ordered_json;

// Error 200 text, shared by orders, market data and contract details whenever the symbol or
// security type is not one the market holds.
constexpr std::string_view kNoSecurity = "No security definition has been found for the request";

// Tick types: live bid, ask, last, close and their sizes, then the delayed ones.
struct TickTypes {
    int bid, ask, last, close, bid_size, ask_size, last_size;
};
// Values follow the member order: bid, ask, last, close, then bid_size, ask_size, last_size.
constexpr TickTypes kLive{1, 2, 4, 9, 0, 3, 5};
constexpr TickTypes kDelayed{66, 67, 68, 75, 69, 70, 71};

std::int64_t epoch_ms() {
    using namespace std::chrono;
    // Wall-clock milliseconds, used for the t_ms field of every request log entry.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string today() {
    // Today's date as yyyymmdd, passed into contract details.
    return fmt::format("{:%Y%m%d}",
                       std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// Whether a price is a whole number of ticks (as its decimal text was meant).
bool on_price_tick(double price, double tick) {
    // A zero, negative or NaN tick accepts every price.
    if (!(tick > 0)) return true;
    const double steps = price / tick;
    // The tolerance absorbs binary rounding. 10.01 / 0.01 lands a hair off 1001 and is accepted,
    // while 10.015 / 0.01 = 1001.5 is refused.
    return std::abs(steps - std::round(steps)) < 1e-6;
}

// Examples: "v100..193 +PACEAPI" gives (100, 193), "v176" gives (176, 176), "v100..x" fails,
// "v0..5" fails, and "v200..100" fails because high < low.
std::optional<std::pair<int, int>> parse_versions(std::string_view text) {
    // "v100..193", possibly followed by connect options such as " +PACEAPI"
    if (text.empty() || text.front() != 'v') return std::nullopt;
    const char* p = text.data() + 1;
    const char* end = text.data() + text.size();
    int low = 0;
    auto [after_low, ec] = std::from_chars(p, end, low);
    if (ec != std::errc{}) return std::nullopt;
    int high = low;
    if (end - after_low >= 2 && after_low[0] == '.' && after_low[1] == '.') {
        auto [after_high, ec2] = std::from_chars(after_low + 2, end, high);
        if (ec2 != std::errc{}) return std::nullopt;
        after_low = after_high;
    }
    // Only a space-led suffix may follow the range, so "v100..193x" is refused.
    if (after_low != end && *after_low != ' ') return std::nullopt;
    if (low <= 0 || high < low) return std::nullopt;
    return std::pair{low, high};
}

// Empty pieces are kept: "a,,b" gives {"a", "", "b"}, "a," gives {"a", ""}, and "" gives {""}.
std::vector<std::string> split(std::string_view text, char by) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(by, start);
        if (end == std::string_view::npos) end = text.size();
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// "$LEDGER:ALL" takes every ledger row, "$LEDGER" only the BASE rows, and "$LEDGER:USD" the USD
// rows. substr(8) skips the eight characters of "$LEDGER:".
bool ledger_row_wanted(const std::vector<std::string>& tags, const SummaryRow& row) {
    for (const auto& tag : tags) {
        if (tag == "$LEDGER:ALL") return true;
        if (tag == "$LEDGER" && row.currency == "BASE") return true;
        if (tag.starts_with("$LEDGER:") && tag.substr(8) == row.currency) return true;
    }
    return false;
}

}  // namespace

Broker::Broker(Market market, FaultSet faults, RequestLog& log, Scheduler& scheduler,
               int server_version)
    : market_(std::move(market)),
      faults_(std::move(faults)),
      log_(log),
      scheduler_(scheduler),
      server_version_(server_version) {}

int Broker::attach(std::shared_ptr<Connection> link) {
    // Each attach takes the next serial, so a serial is not reused while the counter keeps
    // growing.
    int serial = next_serial_++;
    Client& c = clients_[serial];
    c.serial = serial;
    c.link = std::move(link);
    return serial;
}

void Broker::detach(int serial) { clients_.erase(serial); }

void Broker::send(Client& c, const Message& m) {
    // While Silence is on, every message routed through here is dropped, replies and errors alike.
    // The handshake reply is returned to the caller and does not pass through here.
    if (faults_.active(Fault::Silence)) return;
    c.link->write(m.frame());
}

void Broker::record(const Client& c, const Request& r) {
    ordered_json entry{{"t_ms", epoch_ms()}, {"conn", c.serial}};
    // A negative client id, meaning start-API has not set one, is logged as null.
    entry["client_id"] = c.client_id >= 0 ? ordered_json(c.client_id) : ordered_json(nullptr);
    entry["name"] = r.name;
    entry["msg_id"] = r.id;
    entry["fields"] = r.fields;
    if (!r.ok()) entry["error"] = r.error;
    log_.record(entry);
}

HandshakeAnswer Broker::handshake(int serial, std::string_view prefix, std::string_view versions) {
    Client& c = clients_.at(serial);
    Request r;
    r.name = "handshake";
    r.fields["prefix"] = std::string(prefix);
    r.fields["versions"] = std::string(versions);
    HandshakeAnswer answer;
    // Under CloseHandshake the attempt is logged without an error or server_version, and no reply
    // is built.
    if (faults_.active(Fault::CloseHandshake)) {
        record(c, r);
        answer.close_after = true;
        return answer;
    }
    auto range = parse_versions(versions);
    if (!range) {
        r.error = "the version range is not of the form vMIN..MAX";
        record(c, r);
        answer.close_after = true;
        return answer;
    }
    // The session version is the lower of the client's highest and the simulator's, so a client
    // offering v100..193 to a server at 176 gets 176.
    c.version = std::min(range->second, server_version_);
    // A client whose highest version is too low still gets a reply at kLowest, with close_after
    // set and the reason logged.
    if (c.version < ver::kLowest) {
        r.error = fmt::format("the client's highest version {} is below the simulator's lowest {}",
                              range->second, ver::kLowest);
        c.version = ver::kLowest;
        answer.close_after = true;
    }
    r.fields["server_version"] = std::to_string(c.version);
    record(c, r);
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    answer.reply = out::handshake_reply(c.version, fmt::format("{:%Y%m%d %H:%M:%S} UTC", now));
    return answer;
}

void Broker::garbage(int serial, std::string_view why) {
    // A serial already detached is ignored, so a late report from a closing socket has no effect.
    auto it = clients_.find(serial);
    if (it == clients_.end()) return;
    Request r;
    r.name = "garbage";
    r.error = std::string(why);
    record(it->second, r);
}

void Broker::receive(int serial, std::span<const std::string_view> fields) {
    auto it = clients_.find(serial);
    if (it == clients_.end()) return;
    Client& c = it->second;
    Request r = decode_request(fields, c.version);
    record(c, r);
    // Pacing counts every message after start-API, including malformed ones, and does so before
    // the request is handled.
    if (c.started) count_for_pacing(c);
    if (!r.ok()) {
        // Error 320 is addressed to the first id present among orderId, reqId and tickerId, else
        // -1.
        std::int64_t id = r.integer("orderId").value_or(
            r.integer("reqId").value_or(r.integer("tickerId").value_or(-1)));
        send(c, out::error(c.version, id, 320, fmt::format("Error reading request: {}", r.error)));
        return;
    }
    if (r.id == 71) return start_api(c, r);
    if (!c.started) return;  // TWS reads nothing else before the API has started
    // Ids 5, 16 and 61 are the open-order, all-open-order and position snapshots. SilentSnapshots
    // leaves them unanswered, although they are still logged.
    const bool snapshot = r.id == 5 || r.id == 16 || r.id == 61;
    if (snapshot && faults_.active(Fault::SilentSnapshots)) return;
    switch (r.id) {
        case 1:
            return market_data(c, r);
        case 2:
            return cancel_market_data(c, r.integer("tickerId").value_or(-1));
        case 3:
            return place_order(c, r);
        case 4:
            if (faults_.active(Fault::SilentCancels)) return;
            return cancel_order(c, r.integer("orderId").value_or(-1));
        case 5:
            return open_orders(c, false);
        case 7:
            return executions(c, r);
        case 8:
            return send(c, out::next_valid_id(market_.next_order_id()));
        case 9:
            return contract_details(c, r);
        case 16:
            return open_orders(c, true);
        case 17:
            return send(c, out::managed_accounts(accounts_text()));
        case 49: {
            using namespace std::chrono;
            auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
            return send(c, out::current_time(now));
        }
        case 58:
            // Global cancel passes any_client, so working orders of every client are cancelled and
            // the requester receives each confirmation.
            for (auto& [id, order] : market_.orders())
                if (order.working()) cancel_order(c, id, true);
            return;
        case 59:
            return market_data_type(c, r);
        case 61:
            return positions(c);
        case 62:
            return account_summary(c, r);
        case 63:
            c.summaries.erase(r.integer("reqId").value_or(-1));
            return;
        case 64:
            c.positions = false;
            return;
        case 81:
            return matching_symbols(c, r);
        case 92:
            return pnl(c, r);
        case 93:
            c.pnl.erase(r.integer("reqId").value_or(-1));
            return;
        default:
            return;  // recorded; the simulator has no answer for it
    }
}

// Keeps a one-second sliding window of arrival times. The 51st message inside any second, and
// every one after it while the window stays full, draws error 100: 51 messages in half a second
// report rec=51.
void Broker::count_for_pacing(Client& c) {
    constexpr std::size_t kMessagesPerSecond = 50;
    const auto now = std::chrono::steady_clock::now();
    while (!c.received.empty() && now - c.received.front() >= std::chrono::seconds(1))
        c.received.pop_front();
    c.received.push_back(now);
    if (c.received.size() <= kMessagesPerSecond) return;
    ++c.pacing_errors;
    send(c, out::error(c.version, -1, 100,
                       fmt::format("Max rate of messages per second has been exceeded:max={} "
                                   "rec={} (1)",
                                   kMessagesPerSecond, c.received.size())));
}

std::string Broker::accounts_text() const {
    std::string list;
    if (faults_.active(Fault::NoAccounts)) return list;
    // Ids are joined with commas, so accounts A and B give "A,B". The trailing-comma setting turns
    // that into "A,B,". NoAccounts sends an empty list.
    for (const auto& a : market_.accounts()) list += (list.empty() ? "" : ",") + a.id;
    if (market_.settings().accounts_trailing_comma && !list.empty()) list += ",";
    return list;
}

void Broker::start_api(Client& c, const Request& r) {
    // A repeated start-API on the same connection is ignored.
    if (c.started) return;
    int id = static_cast<int>(r.integer("clientId").value_or(0));
    // A client id already taken by another started connection gets error 326 and the connection is
    // closed. The id is not recorded, so the other session is undisturbed.
    for (const auto& [serial, other] : clients_) {
        if (serial != c.serial && other.started && other.client_id == id) {
            send(c, out::error(c.version, -1, 326,
                               "Unable to connect as the client id is already in use. Retry "
                               "with a unique client id."));
            c.link->close();
            return;
        }
    }
    c.client_id = id;
    c.started = true;
    // The start-up burst sends the next order id, the managed accounts and three farm notices.
    // DropSocket closes the link only after all of these have been sent.
    send(c, out::next_valid_id(market_.next_order_id()));
    send(c, out::managed_accounts(accounts_text()));
    send(c, out::error(c.version, -1, 2104, "Market data farm connection is OK:usfarm"));
    send(c, out::error(c.version, -1, 2106, "HMDS data farm connection is OK:ushmds"));
    send(c, out::error(c.version, -1, 2158, "Sec-def data farm connection is OK:secdefnj"));
    if (faults_.active(Fault::DropSocket)) c.link->close();
}

void Broker::account_summary(Client& c, const Request& r) {
    std::int64_t req = r.integer("reqId").value_or(-1);
    // At most two summary subscriptions per client are allowed; a third gets error 322 until one
    // is cancelled with message 63.
    if (c.summaries.size() >= 2) {
        send(c, out::error(c.version, req, 322,
                           "Error processing request:-'bd' : cause - Maximum number of account "
                           "summary requests exceeded"));
        return;
    }
    c.summaries.insert(req);
    // Summary rows match a requested tag exactly, while ledger rows go through ledger_row_wanted.
    // Rows are sent for every account before the end marker.
    std::vector<std::string> tags = split(r.text("tags"), ',');
    for (const auto& a : market_.accounts()) {
        for (const auto& row : a.summary)
            if (std::find(tags.begin(), tags.end(), row.tag) != tags.end())
                send(c, out::account_summary(req, a.id, row));
        for (const auto& row : a.ledger)
            if (ledger_row_wanted(tags, row)) send(c, out::account_summary(req, a.id, row));
    }
    send(c, out::account_summary_end(req));
}

void Broker::positions(Client& c) {
    // Setting the flag also subscribes the client, so fill() later pushes updated positions to it
    // until message 64 clears the flag.
    c.positions = true;
    for (const auto& p : market_.positions()) send(c, out::position(p, *market_.find(p.symbol)));
    send(c, out::position_end());
}

void Broker::open_orders(Client& c, bool all) {
    for (const auto& [id, o] : market_.orders()) {
        if (!o.working()) continue;
        // Message 5 (all=false) shows only the client's own orders, except that client id 0 sees
        // every client's. Message 16 shows all working orders.
        if (!all && c.client_id != 0 && o.client_id != c.client_id) continue;
        send(c, out::open_order(c.version, o, *market_.find(o.symbol)));
        if (o.reports_status) send(c, out::order_status(c.version, o));
    }
    send(c, out::open_order_end());
}

Broker::Client* Broker::owner_of(const Order& o) {
    // Only a started client can own an order. The result is nullptr when no connection currently
    // holds that client id, and then reports are skipped.
    for (auto& [serial, c] : clients_)
        if (c.started && c.client_id == o.client_id) return &c;
    return nullptr;
}

void Broker::report(const Order& o, Client* to) {
    if (to == nullptr) return;
    send(*to, out::open_order(to->version, o, *market_.find(o.symbol)));
    send(*to, out::order_status(to->version, o));
}

// Checks run in a fixed order: security, positive id, side, size, type, limit price, account, the
// 103/110/201 faults and tick size, and finally duplicate or modification. The first failure
// answers with its error and stops.
void Broker::place_order(Client& c, const Request& r) {
    std::int64_t id = r.integer("orderId").value_or(0);
    auto refuse = [&](int code, std::string text) {
        send(c, out::error(c.version, id, code, text));
    };
    const Symbol* symbol = market_.find(r.text("symbol"), r.integer("conId").value_or(0));
    std::string sec_type = r.text("secType");
    if (symbol == nullptr || (sec_type != "STK" && !sec_type.empty()))
        return refuse(200, std::string(kNoSecurity));
    if (id <= 0) return refuse(103, "Duplicate order id");

    Order o;
    o.id = id;
    o.client_id = c.client_id;
    o.symbol = symbol->symbol;
    o.action = r.text("action");
    o.quantity = r.number("totalQuantity").value_or(0);
    o.type = r.text("orderType");
    o.tif = r.text("tif").empty() ? "DAY" : r.text("tif");
    o.order_ref = r.text("orderRef");
    o.outside_rth = r.flag("outsideRth");
    o.parent_id = r.integer("parentId").value_or(0);
    o.account = r.text("account");
    auto limit = r.number("lmtPrice");
    // A market order keeps lmt_price 0 even when the request carried one, matching how TWS reports
    // market orders.
    if (o.type != "MKT") o.lmt_price = limit.value_or(0);
    o.aux_price = r.number("auxPrice").value_or(0);

    const std::string why = "Error validating request:-'bd' : cause - ";
    if (o.action != "BUY" && o.action != "SELL" && o.action != "SSHORT")
        return refuse(321, why + "Invalid side");
    if (!(o.quantity > 0)) return refuse(321, why + "The order size must be positive");
    if (o.type.empty()) return refuse(321, why + "Missing order type");
    // Only LMT and STP LMT demand that a limit price field be present. Other types take whatever
    // was sent, or 0.
    if ((o.type == "LMT" || o.type == "STP LMT") && !limit)
        return refuse(321, why + "Missing limit price");
    // With no account given, the order goes to the only account. Zero or several accounts draw
    // error 436.
    if (o.account.empty()) {
        if (market_.accounts().size() != 1)
            return refuse(436,
                          "You must specify an allocation (either a single account, group, "
                          "or profile).");
        o.account = market_.accounts().front().id;
    }
    if (!market_.has_account(o.account))
        return refuse(321, why + "Invalid account code " + o.account);
    if (faults_.active(Fault::OrderError103)) return refuse(103, "Duplicate order id");
    const bool limited = o.type == "LMT" || o.type == "STP LMT";
    // With min_tick 0.01, a limit of 10.005 is off-tick and draws error 110. Prices of other order
    // types are not checked.
    if (faults_.active(Fault::OrderError110) ||
        (limited && !on_price_tick(o.lmt_price, symbol->min_tick))) {
        return refuse(110,
                      "The price does not conform to the minimum price variation for this "
                      "contract.");
    }
    if (faults_.active(Fault::OrderError201))
        return refuse(201, "Order rejected - reason:The simulator refuses this order");

    // A working order reused by its own client is modified: only quantity, prices and tif change,
    // never type or side. A final order, or one owned by another client, draws error 103.
    if (Order* existing = market_.order(id)) {
        if (!existing->working() || existing->client_id != c.client_id)
            return refuse(103, "Duplicate order id");
        // Same id again: TWS takes it as a modification of the working order.
        existing->quantity = o.quantity;
        existing->lmt_price = o.lmt_price;
        existing->aux_price = o.aux_price;
        existing->tif = o.tif;
        report(*existing, &c);
    } else if (faults_.active(Fault::RejectOrders)) {
        o.status = "Inactive";
        Order& stored = market_.add_order(std::move(o));
        send(c, out::error(c.version, id, 201,
                           "Order rejected - reason:The simulator rejects "
                           "every order"));
        send(c, out::order_status(c.version, stored));
        return;
    } else {
        o.status = "Submitted";
        report(market_.add_order(std::move(o)), &c);
    }

    // The callback captures the id rather than a reference and looks the order up again. By then
    // the order may have been cancelled, filled or modified.
    scheduler_.after(std::chrono::milliseconds(market_.settings().fill_delay_ms), [this, id] {
        Order* o = market_.order(id);
        if (o == nullptr || !o->working()) return;
        if (market_.marketable(*o)) return fill(*o);
        // Unmarketable IOC and FOK orders are cancelled when the delay ends. Other orders stay
        // working, and tick() later fills them only when their type is LMT.
        if (o->tif == "IOC" || o->tif == "FOK") {
            o->status = "Cancelled";
            report(*o, owner_of(*o));
        }
    });
}

void Broker::fill(Order& o) {
    // The execution from Market is sent to the owner with request id -1, then the updated order
    // and status, then the commission report.
    const Execution& x = market_.fill(o);
    const Symbol& s = *market_.find(o.symbol);
    if (Client* owner = owner_of(o)) {
        send(*owner, out::execution(owner->version, -1, x, s));
        report(o, owner);
        send(*owner, out::commission_report(x));
    }
    // Every client subscribed to positions, not only the owner, receives the position rows for
    // this order's account and symbol.
    for (auto& [serial, c] : clients_) {
        if (!c.positions) continue;
        for (const auto& p : market_.positions())
            if (p.account == o.account && p.symbol == o.symbol) send(c, out::position(p, s));
    }
}

void Broker::cancel_order(Client& c, std::int64_t id, bool any_client) {
    Order* o = market_.order(id);
    // Another client's order is treated as not found, giving error 10147, unless the cancel is
    // global or comes from client id 0.
    if (o != nullptr && !any_client && c.client_id != 0 && o->client_id != c.client_id) o = nullptr;
    if (o == nullptr) {
        send(c, out::error(c.version, id, 10147,
                           fmt::format("OrderId {} that needs to be cancelled is not found.", id)));
        return;
    }
    // An order already final draws error 10148 with its current status.
    if (!o->working()) {
        send(c, out::error(c.version, id, 10148,
                           fmt::format("OrderId {} that needs to be cancelled cannot be "
                                       "cancelled, state: {}.",
                                       id, o->status)));
        return;
    }
    o->status = "Cancelled";
    send(c, out::order_status(c.version, *o));
    send(c, out::error(c.version, id, 202, "Order Canceled - reason:"));
    Client* owner = owner_of(*o);
    // The owner also gets the status and error 202 when someone else cancelled its order, so it is
    // not left believing the order still works.
    if (owner != nullptr && owner != &c) {
        send(*owner, out::order_status(owner->version, *o));
        send(*owner, out::error(owner->version, id, 202, "Order Canceled - reason:"));
    }
}

void Broker::executions(Client& c, const Request& r) {
    std::int64_t req = r.integer("reqId").value_or(-1);
    auto client = r.integer("clientId");
    std::string account = r.text("acctCode");
    std::string symbol = r.text("symbol");
    for (const auto& x : market_.executions()) {
        // A missing or zero clientId, an empty account and an empty symbol each match everything.
        if (client && *client != 0 && x.client_id != *client) continue;
        if (!account.empty() && x.account != account) continue;
        if (!symbol.empty() && x.symbol != symbol) continue;
        send(c, out::execution(c.version, req, x, *market_.find(x.symbol)));
        send(c, out::commission_report(x));
    }
    send(c, out::execution_end(req));
}

void Broker::matching_symbols(Client& c, const Request& r) {
    send(c, out::symbol_samples(c.version, r.integer("reqId").value_or(-1),
                                market_.matching(r.text("pattern"))));
}

void Broker::contract_details(Client& c, const Request& r) {
    std::int64_t req = r.integer("reqId").value_or(-1);
    const Symbol* s = market_.find(r.text("symbol"), r.integer("conId").value_or(0));
    std::string sec_type = r.text("secType");
    std::string currency = r.text("currency");
    // A currency given and different from the symbol's draws error 200, the same as an unknown
    // symbol.
    if (s == nullptr || (!sec_type.empty() && sec_type != "STK") ||
        (!currency.empty() && currency != s->currency)) {
        send(c, out::error(c.version, req, 200, kNoSecurity));
        return;
    }
    send(c, out::contract_data(c.version, req, *s, today()));
    send(c, out::contract_data_end(req));
}

void Broker::send_quote(Client& c, std::int64_t ticker, Line& line, bool everything) {
    const Symbol& s = *market_.find(line.symbol);
    const TickTypes& t = line.delayed ? kDelayed : kLive;
    int v = c.version;
    // Bid and ask go out together when either moved. If only the ask moves from 100.02 to 100.03,
    // both prices and both sizes are resent. Size changes alone are never pushed.
    if (everything || s.bid != line.bid || s.ask != line.ask) {
        send(c, out::tick_price(v, ticker, t.bid, s.bid, s.bid_size));
        send(c, out::tick_size(v, ticker, t.bid_size, s.bid_size));
        send(c, out::tick_price(v, ticker, t.ask, s.ask, s.ask_size));
        send(c, out::tick_size(v, ticker, t.ask_size, s.ask_size));
    }
    if (everything || s.last != line.last) {
        send(c, out::tick_price(v, ticker, t.last, s.last, s.last_size));
        send(c, out::tick_size(v, ticker, t.last_size, s.last_size));
    }
    // Close is sent only in the full quote at subscription time.
    if (everything) send(c, out::tick_price(v, ticker, t.close, s.close, 0));
    // The line remembers what was last sent; the next tick compares against these values.
    line.bid = s.bid;
    line.ask = s.ask;
    line.last = s.last;
}

void Broker::market_data(Client& c, const Request& r) {
    std::int64_t ticker = r.integer("tickerId").value_or(-1);
    const Symbol* s = market_.find(r.text("symbol"), r.integer("conId").value_or(0));
    std::string sec_type = r.text("secType");
    if (s == nullptr || (!sec_type.empty() && sec_type != "STK")) {
        send(c, out::error(c.version, ticker, 200, kNoSecurity));
        return;
    }
    // The duplicate-ticker check runs before the data faults, so a reused ticker gets error 322
    // even under NoData.
    if (c.lines.contains(ticker)) {
        send(c, out::error(c.version, ticker, 322,
                           "Error processing request:-'bW' : cause - Duplicate ticker id"));
        return;
    }
    bool delayed = false;
    if (faults_.active(Fault::NoData)) {
        send(c, out::error(c.version, ticker, 354, "Requested market data is not subscribed."));
        return;
    }
    if (faults_.active(Fault::DelayedOnly)) {
        // Under DelayedOnly, a client that has not asked for market data type 3 or above gets
        // error 354 and no ticks. Otherwise it gets notice 10167 and delayed tick types.
        if (c.market_data_type < 3) {
            send(c, out::error(c.version, ticker, 354,
                               fmt::format("Requested market data is not subscribed.Delayed "
                                           "market data is available.{} {}/TOP/ALL",
                                           s->symbol, s->primary_exchange)));
            return;
        }
        send(c, out::error(c.version, ticker, 10167,
                           "Requested market data is not subscribed. Displaying delayed market "
                           "data."));
        delayed = true;
    }
    send(c, out::tick_req_params(ticker, s->min_tick));
    send(c, out::market_data_type(ticker, delayed ? 3 : 1));
    Line line{s->symbol, delayed};
    send_quote(c, ticker, line, true);
    // A snapshot sends the full quote and its end marker but keeps no line, so tick() never
    // updates it.
    if (r.flag("snapshot")) {
        send(c, out::tick_snapshot_end(ticker));
        return;
    }
    c.lines.emplace(ticker, std::move(line));
}

void Broker::cancel_market_data(Client& c, std::int64_t ticker) {
    // erase returns 0 for a ticker with no line, which draws error 300.
    if (c.lines.erase(ticker) == 0)
        send(c, out::error(c.version, ticker, 300,
                           fmt::format("Can't find EId with tickerId:{}", ticker)));
}

void Broker::market_data_type(Client& c, const Request& r) {
    // Types 1 to 4 are accepted, and others draw error 321.
    int type = static_cast<int>(r.integer("marketDataType").value_or(0));
    if (type < 1 || type > 4) {
        send(c, out::error(c.version, -1, 321,
                           "Error validating request:-'bX' : cause - Invalid market data type"));
        return;
    }
    c.market_data_type = type;
    // Each open line is re-announced with the type fixed when it was subscribed, not the newly
    // chosen one.
    for (const auto& [ticker, line] : c.lines)
        send(c, out::market_data_type(ticker, line.delayed ? 3 : 1));
}

void Broker::pnl(Client& c, const Request& r) {
    std::int64_t req = r.integer("reqId").value_or(-1);
    std::string account = r.text("account");
    // The subscription is kept even for an unknown account. pnl_tick skips such accounts, so it
    // stays silent for as long as it lasts.
    c.pnl[req] = account;
    if (!market_.has_account(account)) return;  // TWS stays quiet about unknown accounts
    send_pnl(c, req, account);
}

void Broker::send_pnl(Client& c, std::int64_t req, const std::string& account) {
    Pnl p = market_.pnl(account);
    std::optional<double> daily = p.daily;
    // UnsetPnl sends the daily figure as unset while unrealized and realized stay.
    if (faults_.active(Fault::UnsetPnl)) daily.reset();
    send(c, out::pnl(req, daily, p.unrealized, p.realized));
}

int Broker::notice(int code, std::string_view text, std::string_view symbol) {
    int told = 0;
    for (auto& [serial, c] : clients_) {
        if (!c.started) continue;
        // With no symbol, each started client gets the notice once under id -1. With a symbol, one
        // notice goes out per market data line on it, under that line's ticker. The return value
        // counts messages, not clients.
        if (symbol.empty()) {
            send(c, out::error(c.version, -1, code, text));
            ++told;
            continue;
        }
        for (const auto& [ticker, line] : c.lines) {
            if (line.symbol != symbol) continue;
            send(c, out::error(c.version, ticker, code, text));
            ++told;
        }
    }
    return told;
}

void Broker::tick() {
    // Prices move before quotes are pushed, so subscribers see this tick's values. Quotes are held
    // back while the link is down, but limit orders still fill.
    market_.move_prices();
    for (auto& [serial, c] : clients_)
        if (!ib_link_down_)
            for (auto& [ticker, line] : c.lines) send_quote(c, ticker, line, false);
    // Ids are gathered first, so fill() runs only after the scan over orders is complete.
    std::vector<std::int64_t> ready;
    for (auto& [id, o] : market_.orders())
        if (o.type == "LMT" && market_.marketable(o)) ready.push_back(id);
    for (auto id : ready) fill(*market_.order(id));
}

void Broker::pnl_tick() {
    // While connectivity is lost, no PnL updates go out.
    if (ib_link_down_) return;
    for (auto& [serial, c] : clients_) {
        for (const auto& [req, account] : c.pnl) {
            if (!market_.has_account(account)) continue;
            send_pnl(c, req, account);
        }
    }
}

int Broker::drop_all() {
    int n = 0;
    // Only the links are closed here, and the Client entries stay until detach. The count includes
    // connections that never started the API.
    for (auto& [serial, c] : clients_) {
        c.link->close();
        ++n;
    }
    return n;
}

int Broker::lose_connectivity(std::chrono::milliseconds outage, bool data_lost) {
    int told = 0;
    for (auto& [serial, c] : clients_) {
        if (!c.started) continue;
        send(c, out::error(c.version, -1, 1100,
                           "Connectivity between IB and Trader Workstation has been lost."));
        ++told;
    }
    // The flag holds back quote and PnL pushes until the scheduled restore runs after `outage`.
    ib_link_down_ = true;
    scheduler_.after(outage, [this, data_lost] { restore_connectivity(data_lost); });
    return told;
}

void Broker::restore_connectivity(bool data_lost) {
    ib_link_down_ = false;
    for (auto& [serial, c] : clients_) {
        if (!c.started) continue;
        // Lost data clears every market data line and PnL subscription and reports 1101. Otherwise
        // the subscriptions survive and 1102 is sent.
        if (data_lost) {
            c.lines.clear();
            c.pnl.clear();
            send(c, out::error(c.version, -1, 1101,
                               "Connectivity between IB and Trader Workstation has been restored "
                               "- data lost."));
        } else {
            send(c, out::error(c.version, -1, 1102,
                               "Connectivity between IB and Trader Workstation has been restored "
                               "- data maintained."));
        }
    }
}

std::string Broker::sessions_json() const {
    ordered_json list = ordered_json::array();
    for (const auto& [serial, c] : clients_) {
        list.push_back({{"conn", serial},
                        {"client_id", c.started ? ordered_json(c.client_id) : ordered_json()},
                        {"server_version", c.version},
                        {"market_data_lines", c.lines.size()},
                        {"pnl_subscriptions", c.pnl.size()},
                        {"summary_subscriptions", c.summaries.size()},
                        {"pacing_errors", c.pacing_errors}});
    }
    return list.dump();
}

}  // namespace kestrel::sim::tws
