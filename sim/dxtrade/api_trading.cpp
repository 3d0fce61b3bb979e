// Orders: pre-check, placement, cancellation, position close, history, and the fills.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform.hpp"

namespace kestrel::sim::dxtrade {
namespace {

using nlohmann::json;

// Whitelists checked by read_order_payload; a value outside them becomes a 400 answer with its own
// error code.
const std::set<std::string, std::less<>> kOrderTypes{"LIMIT", "MARKET", "STOP", "STOP_LIMIT"};
const std::set<std::string, std::less<>> kTimesInForce{"DAY", "GTC", "IOC", "FOK", "GTD", "EXT"};
const std::set<std::string, std::less<>> kPositionEffects{"OPENING", "CLOSING"};

// Only LIMIT and STOP_LIMIT carry a limitPrice. read_order_payload demands one for them and
// refuses one for every other type, so work_orders dereferences limit_price only for these two.
bool needs_limit(std::string_view type) { return type == "LIMIT" || type == "STOP_LIMIT"; }

// A missing key and a non-string value both give an empty string, so callers test one empty value
// instead of two cases.
std::string text_member(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

}  // namespace

// Validates an order body in a fixed order and returns the first failure as a 400 answer. On
// success it returns an Order with account, request id, symbol, effect, side, type, time in force,
// unsigned quantity, optional limit price and creation time. precheck and place_order both use it,
// and it stores nothing, so a request id that was only pre-checked can still be placed.
std::variant<Order, HttpResponse> Platform::read_order_payload(const HttpRequest& request) {
    auto bad = [](std::string_view code, std::string message) {
        return error_response(400, code, message);
    };
    // With exceptions turned off by the last argument, malformed text yields a discarded value
    // instead of throwing.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return bad("INVALID_REQUEST", "The order must be a JSON object");

    Order order;
    order.account = text_member(body, "accountId");
    // The account is checked before the request id, so an unknown account is reported even when
    // requestId is also missing.
    auto visible = visible_accounts();
    if (std::none_of(visible.begin(), visible.end(),
                     [&](const auto* a) { return a->id == order.account; })) {
        return bad("UNKNOWN_ACCOUNT", fmt::format("Unknown account \"{}\"", order.account));
    }
    order.request_id = text_member(body, "requestId");
    if (order.request_id.empty()) return bad("INVALID_REQUEST", "requestId is required");
    // A request id must be unique per account across every stored order, working or finished; a
    // resend with the same id is refused, not answered again.
    for (const auto* o : ledger_.orders_of(order.account)) {
        if (o->request_id == order.request_id)
            return bad("DUPLICATE_REQUEST",
                       fmt::format("Request {} was already received", order.request_id));
    }

    // Only one leg is accepted: an empty legs array and a two-leg array both fail here.
    if (!body.contains("legs") || !body["legs"].is_array() || body["legs"].size() != 1 ||
        !body["legs"][0].is_object()) {
        return bad("INVALID_REQUEST", "Exactly one leg is supported");
    }
    const json& leg = body["legs"][0];
    order.symbol = text_member(leg, "symbol");
    const ScenarioSymbol* instrument = market_.find(order.symbol);
    if (instrument == nullptr)
        return bad("UNKNOWN_INSTRUMENT", fmt::format("Unknown instrument \"{}\"", order.symbol));
    // instrumentId is optional, but when present it must be an integer equal to the symbol's id; a
    // string or a float fails as a mismatch.
    if (leg.contains("instrumentId") &&
        !(leg["instrumentId"].is_number_integer() &&
          leg["instrumentId"].get<std::int64_t>() == instrument->id)) {
        return bad("INSTRUMENT_MISMATCH",
                   fmt::format("instrumentId does not belong to {}", order.symbol));
    }
    // A missing positionEffect defaults to OPENING; a present but non-string one reads as empty
    // and fails the check below.
    order.position_effect =
        leg.contains("positionEffect") ? text_member(leg, "positionEffect") : "OPENING";
    if (!kPositionEffects.contains(order.position_effect))
        return bad("INVALID_REQUEST", "positionEffect must be OPENING or CLOSING");

    order.side = text_member(body, "orderSide");
    if (order.side != "BUY" && order.side != "SELL")
        return bad("INVALID_SIDE", fmt::format("Unknown order side \"{}\"", order.side));
    order.type = text_member(body, "orderType");
    if (!kOrderTypes.contains(order.type))
        return bad("INVALID_ORDER_TYPE", fmt::format("Unknown order type \"{}\"", order.type));
    order.time_in_force = text_member(body, "timeInForce");
    if (!kTimesInForce.contains(order.time_in_force))
        return bad("INVALID_TIME_IN_FORCE",
                   fmt::format("Unknown time in force \"{}\"", order.time_in_force));

    if (!body.contains("quantity") || !body["quantity"].is_number())
        return bad("INVALID_QUANTITY", "quantity must be a number");
    double quantity = body["quantity"].get<double>();
    // Zero must be refused here, because for a BUY it would pass the sign test below (0 < 0 is
    // false, matching a non-SELL side).
    if (!std::isfinite(quantity) || quantity == 0)
        return bad("INVALID_QUANTITY", "quantity must not be zero");
    // Sells travel as negative quantities.
    if ((quantity < 0) != (order.side == "SELL"))
        return bad("INVALID_QUANTITY", "The sign of quantity does not match orderSide");
    // From here on only the side carries the direction, e.g. SELL with -5 is stored as quantity 5.
    order.quantity = std::abs(quantity);

    bool has_limit = body.contains("limitPrice");
    if (needs_limit(order.type)) {
        // The negated comparison also rejects NaN, which is not greater than zero.
        if (!has_limit || !body["limitPrice"].is_number() ||
            !(body["limitPrice"].get<double>() > 0)) {
            return bad("INVALID_PRICE",
                       fmt::format("A {} order needs a positive limitPrice", order.type));
        }
        order.limit_price = body["limitPrice"].get<double>();
    } else if (has_limit) {
        return bad("INVALID_PRICE", fmt::format("A {} order takes no limitPrice", order.type));
    }

    // A non-empty explicit route skips the default-route lookup; otherwise the account must have a
    // default route for the instrument's type.
    bool has_route = body.contains("route") && body["route"].is_string() &&
                     !body["route"].get<std::string>().empty();
    if (!has_route && !routes_of(order.account).contains(instrument->type)) {
        return bad("NO_ROUTE", fmt::format("No default route for {} orders on account {}",
                                           instrument->type, order.account));
    }
    // This timestamp starts the fill delay counted in work_orders and is the time order_history
    // filters on.
    order.created_ms = now_ms();
    return order;
}

// Estimates cost without storing anything. The price is the limit price when one is given, else
// the ask for BUY and the bid for SELL. Example: BUY 10 with no limit at ask 100.24 gives
// orderValue 1002.40, initialMargin 501.20, maintenanceMargin 250.60 and buyingPowerAfter equal to
// before minus 1002.40. The same subtraction is made for a SELL.
HttpResponse Platform::precheck(const HttpRequest& request) {
    // The fault answers before the body is parsed, so even a malformed order gets the 500.
    if (faults_.active(Fault::Precheck500))
        return error_response(500, "INTERNAL_ERROR", "Metrics service unavailable");
    auto parsed = read_order_payload(request);
    if (auto* error = std::get_if<HttpResponse>(&parsed)) return *error;
    const Order& order = std::get<Order>(parsed);
    const Quote& q = market_.quote(order.symbol);
    double price = order.limit_price.value_or(order.side == "BUY" ? q.ask : q.bid);
    double notional = round_cents(price * order.quantity);
    Metrics before = ledger_.metrics(order.account);
    wire::Json answer{{"requestId", order.request_id},
                      {"orderValue", notional},
                      {"initialMargin", round_cents(notional * 0.5)},
                      {"maintenanceMargin", round_cents(notional * 0.25)},
                      {"commission", 1.0},
                      {"buyingPowerBefore", before.stock_buying_power},
                      {"buyingPowerAfter", round_cents(before.stock_buying_power - notional)}};
    return json_response(200, wire::dump(answer));
}

HttpResponse Platform::place_order(const HttpRequest& request) {
    // This fault refuses every order before validation, so nothing reaches the ledger.
    if (faults_.active(Fault::OrderRejected)) {
        return error_response(400, "ORDER_REJECTED", "Order rejected: insufficient buying power");
    }
    auto parsed = read_order_payload(request);
    if (auto* error = std::get_if<HttpResponse>(&parsed)) return *error;
    // The ledger assigns id and status; the same id is returned as both orderId and orderChainId.
    const Order& placed = ledger_.add_order(std::get<Order>(std::move(parsed)));
    wire::Json answer{{"orderId", placed.id},
                      {"orderChainId", placed.id},
                      {"requestId", placed.request_id},
                      {"status", placed.status}};
    // The account is copied into a local before publish_account runs, so the call gets a string
    // that is not stored inside the order.
    std::string account = placed.account;
    publish_account(account);
    HttpResponse response = json_response(200, wire::dump(answer));
    // The order is placed and pushed at once; only the answer is late, as from a loaded platform.
    if (faults_.active(Fault::SlowOrders))
        response.delay = std::chrono::milliseconds(scenario_.slow_answer_ms);
    return response;
}

// Takes account and chain id from the query string. Only a working order can be cancelled; any
// other order answers 400, naming its current status.
HttpResponse Platform::cancel_order(const HttpRequest& request) {
    auto account = request.query("accountId");
    auto id = request.query_integer("orderChainId");
    // A missing or non-numeric orderChainId also lands here, since query_integer then gives no
    // value.
    if (!account || !id)
        return error_response(400, "INVALID_REQUEST",
                              "accountId and a numeric orderChainId are required");
    Order* order = ledger_.find_order(*account, *id);
    if (order == nullptr)
        return error_response(404, "ORDER_NOT_FOUND",
                              fmt::format("No order {} on account {}", *id, *account));
    if (!order->working())
        return error_response(400, "ORDER_NOT_WORKING",
                              fmt::format("Order {} is already {}", *id, order->status));
    // The order is finished before publishing, so the pushed state already shows it as CANCELLED.
    ledger_.finish(*order, "CANCELLED", now_ms());
    publish_account(*account);
    return json_response(200,
                         wire::dump(wire::Json{{"orderChainId", *id}, {"status", "CANCELLED"}}));
}

// Closes a whole position with a MARKET DAY order on the opposite side, marked CLOSING. It builds
// that order itself rather than through read_order_payload.
HttpResponse Platform::close_position(const HttpRequest& request) {
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("positionKey") ||
        !body["positionKey"].is_object()) {
        return error_response(400, "INVALID_REQUEST",
                              R"(expected {"positionKey":{...},"requestId":...})");
    }
    const json& key = body["positionKey"];
    Session* session = session_of(request);
    // Without accountId in the key, the session's current account is used.
    std::string account =
        key.contains("accountId") ? text_member(key, "accountId") : session->current_account;
    std::string code = text_member(key, "positionCode");
    std::string symbol = text_member(key, "symbol");
    std::string request_id = text_member(body, "requestId");
    if (request_id.empty()) return error_response(400, "INVALID_REQUEST", "requestId is required");
    // Code and symbol are passed as read, either possibly empty; the not-found message names the
    // code, or the symbol when the code is empty.
    const Position* position = ledger_.find_position(account, code, symbol);
    if (position == nullptr) {
        return error_response(
            404, "POSITION_NOT_FOUND",
            fmt::format("No position {} on account {}", code.empty() ? symbol : code, account));
    }
    // Only one close per symbol may be working at a time; a second request fails with
    // CLOSE_PENDING while the first is still working.
    for (const auto* o : ledger_.orders_of(account)) {
        if (o->working() && o->symbol == position->symbol && o->position_effect == "CLOSING") {
            return error_response(
                400, "CLOSE_PENDING",
                fmt::format("A close of {} is already working", position->symbol));
        }
    }
    Order order;
    order.account = account;
    order.symbol = position->symbol;
    // The side is opposite to the position, e.g. a long of 300 closes with SELL 300 and a short of
    // -300 closes with BUY 300.
    order.side = position->quantity > 0 ? "SELL" : "BUY";
    order.type = "MARKET";
    order.time_in_force = "DAY";
    order.position_effect = "CLOSING";
    order.request_id = request_id;
    order.quantity = std::abs(position->quantity);
    order.created_ms = now_ms();
    const Order& placed = ledger_.add_order(std::move(order));
    wire::Json answer{{"orderId", placed.id},
                      {"orderChainId", placed.id},
                      {"requestId", placed.request_id},
                      {"status", placed.status}};
    publish_account(account);
    return json_response(200, wire::dump(answer));
}

// Sends the matching orders as an ORDERS push on every connection of the session, while the HTTP
// answer carries only their count.
HttpResponse Platform::order_history(Session& session, const HttpRequest& request) {
    auto from = request.query_integer("from");
    auto to = request.query_integer("to");
    if (!from || !to)
        return error_response(400, "INVALID_REQUEST", "from and to must be epoch milliseconds");
    const std::string& account = session.current_account;
    wire::Json orders = wire::Json::array();
    for (const auto* o : ledger_.orders_of(account)) {
        // Working orders are always included whatever their age; finished ones only when created
        // within from..to, both ends inclusive.
        if (o->working() || (o->created_ms >= *from && o->created_ms <= *to)) {
            orders.push_back(wire::order(*o, *market_.find(o->symbol)));
        }
    }
    for (Connection* c : connections_of(session.id)) send(*c, "ORDERS", account, orders);
    HttpResponse response = json_response(
        200, wire::dump(wire::Json{{"accountId", account}, {"orders", orders.size()}}));
    if (faults_.active(Fault::SlowHistory))
        response.delay = std::chrono::milliseconds(scenario_.slow_answer_ms);
    return response;
}

// Each working order older than the fill delay is filled at the current touch if marketable,
// expired if IOC or FOK, and otherwise left working. Each changed account is published once after
// the loop.
void Platform::work_orders() {
    std::int64_t now = now_ms();
    std::set<std::string> touched;
    for (Order* order : ledger_.working_orders()) {
        // An order is skipped until created_ms + fill_delay_ms reaches now, e.g. one created at
        // 1000 with a 250 ms delay is first considered at 1250.
        if (order->created_ms + scenario_.fill_delay_ms > now) continue;
        const Quote& q = market_.quote(order->symbol);
        bool buy = order->side == "BUY";
        double price = buy ? q.ask : q.bid;
        // A BUY limit is marketable once the ask is at or below the limit, a SELL once the bid is
        // at or above it; it fills at that touch, e.g. BUY limit 50 with ask 49.90 fills at 49.90.
        bool marketable = order->type == "MARKET" ||
                          (needs_limit(order->type) &&
                           (buy ? q.ask <= *order->limit_price : q.bid >= *order->limit_price));
        if (marketable) {
            ledger_.fill(*order, price, now);
        } else if (order->time_in_force == "IOC" || order->time_in_force == "FOK") {
            // Only IOC and FOK give up; DAY, GTC and the other times in force wait for a later
            // pass.
            ledger_.finish(*order, "EXPIRED", now);
        } else {
            continue;
        }
        // Reached only after a fill or an expiry, so unchanged accounts are not republished.
        touched.insert(order->account);
    }
    for (const auto& account : touched) publish_account(account);
}

}  // namespace kestrel::sim::dxtrade
