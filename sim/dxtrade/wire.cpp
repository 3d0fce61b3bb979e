/*
 * Builds the JSON bodies of the simulated platform from scenario accounts and symbols, ledger
 * positions, orders, locates and market quotes. Each function maps one record to one object.
 * Larger bodies nest the smaller ones, as accounts_body does with account. The JSON type keeps
 * insertion order, so members go out in the order they are written here. Quantities pass through
 * quantity() so whole numbers serialize as integers, and dump() is the single serializer.
 */
#include "wire.hpp"

#include <fmt/format.h>

#include <cmath>

namespace kestrel::sim::dxtrade::wire {

// Converts only a finite value with no fractional part whose magnitude is below 9e15, under 2^53,
// where every integer is exact in a double. For example 100.0 becomes the integer 100, while 2.5,
// NaN and infinity stay doubles.
Json quantity(double value) {
    double whole = 0;
    if (std::isfinite(value) && std::modf(value, &whole) == 0.0 && std::abs(value) < 9.0e15) {
        return static_cast<std::int64_t>(whole);
    }
    return value;
}

std::string dump(const Json& value) {
    // The -1 indent gives compact output with no ASCII escaping. The replace handler turns invalid
    // UTF-8 into U+FFFD instead of throwing, so scenario or client text cannot make a reply fail.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Json account(const ScenarioAccount& a) {
    return Json{{"id", a.id},
                {"accountCode", a.account_code},
                {"paperMoney", a.paper},
                {"cashType", a.cash_type},
                {"tradeAssetTypes", a.trade_asset_types},
                {"currency", a.currency}};
}

// The list keeps the order of `available`, and an empty vector yields an empty array.
Json accounts_body(const std::vector<const ScenarioAccount*>& available,
                   const ScenarioAccount* current) {
    Json list = Json::array();
    for (const auto* a : available) list.push_back(account(*a));
    Json body;
    // With no current account the member is still present, as JSON null, rather than being left
    // out.
    body["currentAccount"] = current != nullptr ? account(*current) : Json(nullptr);
    body["availableAccounts"] = std::move(list);
    return body;
}

Json metrics_body(const Metrics& m) {
    Json all{{"availableFunds", m.available_funds},
             {"openPl", m.open_pl},
             {"equity", m.equity},
             {"initialMargin", m.initial_margin},
             {"maintenanceMargin", m.maintenance_margin},
             {"netLiquidation", m.net_liquidation},
             {"cashWithoutLoan", m.cash_without_loan},
             {"stockBuyingPower", m.stock_buying_power},
             {"settledFunds", m.settled_funds},
             {"dayClosedPl", m.day_closed_pl},
             {"dayNetPl", m.day_net_pl},
             {"dayOpenPl", m.day_open_pl}};
    // All twelve figures go out nested under one allMetrics member, copied unchanged from Metrics.
    return Json{{"allMetrics", std::move(all)}};
}

Json instrument(const ScenarioSymbol& s) {
    // Only id, symbol, description, type and exchange come from the scenario. Every other member
    // is fixed: a USD instrument priced in cents and traded in whole units.
    return Json{{"id", s.id},
                {"symbol", s.symbol},
                {"description", s.description},
                {"type", s.type},
                {"subtype", "COMMON"},
                {"currency", "USD"},
                {"currencyPrecision", 2},
                {"precision", 2},
                {"pipsSize", 0.01},
                {"quantityIncrement", 1},
                {"quantityPrecision", 0},
                {"priceIncrement", 0.01},
                {"lotSize", 1},
                {"multiplier", 1},
                {"open", true},
                {"tradingHours", "09:30-16:00 America/New_York"},
                {"additionalFields", Json{{"exchange", s.exchange}, {"shortable", "true"}}}};
}

Json position(const Position& p, const ScenarioSymbol& s, const std::string& user) {
    // cost and openCost carry the same cents-rounded product. costBasis is rounded separately to
    // four decimals, so 12.34567 becomes 123456.7, then 123457, then 12.3457.
    double cost = round_cents(p.quantity * p.cost_basis);
    // The platform identifies the instrument by id only; clients look the symbol up.
    return Json{{"uid", p.uid},
                {"accountId", p.account},
                {"positionKey", Json{{"instrumentId", s.id}, {"positionCode", p.uid}}},
                {"quantity", quantity(p.quantity)},
                {"cost", cost},
                {"costBasis", std::round(p.cost_basis * 10000.0) / 10000.0},
                {"openCost", cost},
                {"marginRate", 0.25},
                {"time", p.opened_ms},
                {"modifiedTime", p.modified_ms},
                {"userLogin", user},
                {"takeProfit", nullptr},
                {"stopLoss", nullptr}};
}

Json order(const Order& o, const ScenarioSymbol& s) {
    // Every quantity on the wire, in the leg and at the top level, is multiplied by this sign()
    // factor, so the sign travels with the numbers.
    double sign = o.sign();
    // remainingQuantity is forced to 0 once the order is no longer working. Otherwise it is sign ×
    // (quantity − filled): sign −1, quantity 100 and filled 30 give −70.
    Json leg{{"instrument", o.symbol},
             {"positionEffect", o.position_effect},
             {"price", o.limit_price ? Json(*o.limit_price) : Json(nullptr)},
             {"legRatio", 1},
             {"quantity", quantity(sign * o.quantity)},
             {"filledQuantity", quantity(sign * o.filled)},
             {"remainingQuantity", quantity(o.working() ? sign * (o.quantity - o.filled) : 0.0)},
             {"averagePrice", o.average_price ? Json(*o.average_price) : Json(nullptr)}};
    // Account, symbol, side and times are left for the client to derive, as the platform does.
    Json j{{"orderId", o.id},
           {"orderCode", fmt::format("KS{}", o.id)},
           {"version", o.version},
           {"clientOrderId", o.request_id},
           {"actionCode", o.action_code},
           {"legCount", 1},
           {"type", o.type},
           {"status", o.status},
           {"finalStatus", !o.working()},
           {"legs", Json::array({std::move(leg)})},
           {"orderChainId", o.id},
           {"quantity", quantity(sign * o.quantity)}};
    // In the leg, an unset limit or average price is sent as null. At the top level these members
    // are omitted entirely.
    if (o.limit_price) j["limitPrice"] = *o.limit_price;
    if (o.average_price) j["averagePrice"] = *o.average_price;
    j["filledQuantity"] = quantity(sign * o.filled);
    j["remainingQuantity"] = quantity(o.working() ? sign * (o.quantity - o.filled) : 0.0);
    j["timeInForce"] = o.time_in_force;
    // The instruments map is keyed by the order's own symbol text and resolves it to the scenario
    // id and symbol.
    j["instruments"] = Json{{o.symbol, Json{{"id", s.id}, {"symbol", s.symbol}}}};
    j["createdTime"] = o.created_ms;
    j["modifiedTime"] = o.modified_ms;
    // lastFillTime appears only after the order has had a fill.
    if (o.last_fill_ms) j["lastFillTime"] = *o.last_fill_ms;
    return j;
}

Json quote(const ScenarioSymbol& s, const Quote& q) {
    // bid and ask go out as stored, while markPrice is the quote's mark() rounded to cents.
    return Json{{"symbol", s.symbol},
                {"bid", q.bid},
                {"ask", q.ask},
                {"markPrice", round_cents(q.mark())},
                {"date", q.time_ms}};
}

Json trade(const ScenarioSymbol& s, const Quote& q) {
    return Json{{"symbol", s.symbol}, {"last", q.last},
                {"volume", q.volume}, {"quantity", q.last_size},
                {"time", q.time_ms},  {"lastDirection", q.last_direction}};
}

Json summary(const ScenarioSymbol& s, const Quote& q) {
    // dayClosePrice carries the current last price, and openInterest is always 0.
    return Json{{"symbol", s.symbol},    {"dayHigh", q.day_high},   {"dayLow", q.day_low},
                {"dayOpen", q.day_open}, {"dayClosePrice", q.last}, {"prevDayClose", q.prev_close},
                {"openInterest", 0},     {"quantity", q.volume}};
}

Json locate_order(const Locate& l, const std::string& account_code) {
    // fillPrice stays 0 until some quantity has filled. totalPrice is priced on the offer
    // quantity, not the filled one: 0.05 × 300 gives 15.00 even with nothing filled.
    Json j{{"orderId", l.id},
           {"accountId", l.account},
           {"accountCode", account_code},
           {"createdTime", l.created_ms},
           {"state", l.state},
           {"symbol", l.symbol},
           {"requestedQuantity", l.requested},
           {"offerQuantity", l.offer_quantity},
           {"filledQuantity", l.filled},
           {"offerPrice", l.offer_price},
           {"fillPrice", l.filled > 0 ? l.offer_price : 0.0},
           {"totalPrice", round_cents(l.offer_price * static_cast<double>(l.offer_quantity))},
           {"provider", l.provider},
           {"expiresIn", l.expires_ms}};
    // rejectReason is added only for the REJECTED state, with a fixed text.
    if (l.state == "REJECTED") j["rejectReason"] = "No shares available";
    return j;
}

Json suggestion(const ScenarioSymbol& s) {
    // A suggestion reuses the symbol text as its name.
    return Json{{"id", s.id}, {"name", s.symbol}, {"description", s.description}, {"type", s.type}};
}

}  // namespace kestrel::sim::dxtrade::wire
