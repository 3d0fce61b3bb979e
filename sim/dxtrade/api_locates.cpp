// Short locates: request, the provider's offer, acceptance, decline and expiry.
#include <fmt/format.h>

#include "platform.hpp"

namespace kestrel::sim::dxtrade {
namespace {

// An offer stays open this long, and both expires_ms and the expiry timer use this value.
constexpr std::int64_t kOfferLifetimeMs = 60000;
// Requests above this many shares are rejected instead of offered: 100001 is rejected, while
// 100000 is offered.
constexpr std::int64_t kLargestLocate = 100000;

}  // namespace

// Sends the locate's current state to each connection on its account, as a one-element
// SHORT_LOCATE_ORDER array. It looks up the account's code, so it expects an account the ledger
// knows.
void Platform::push_locate(const Locate& locate) {
    const std::string& code = ledger_.account(locate.account)->info.account_code;
    for (Connection* c : connections_on(locate.account)) {
        send(*c, "SHORT_LOCATE_ORDER", locate.account,
             wire::Json::array({wire::locate_order(locate, code)}));
    }
}

// Checks the account, symbol and quantity, records the locate and answers at once with its id as
// PRICE_INQUIRED. The offer or the rejection comes later, through the timer and a push.
HttpResponse Platform::locate_issue(const HttpRequest& request) {
    auto account = request.query("accountId").value_or("");
    auto symbol = request.query("symbol").value_or("");
    auto quantity = request.query_integer("quantity");
    if (ledger_.account(account) == nullptr)
        return error_response(400, "UNKNOWN_ACCOUNT",
                              fmt::format("Unknown account \"{}\"", account));
    if (market_.find(symbol) == nullptr)
        return error_response(400, "UNKNOWN_INSTRUMENT",
                              fmt::format("Unknown instrument \"{}\"", symbol));
    if (!quantity || *quantity <= 0)
        return error_response(400, "INVALID_QUANTITY", "quantity must be a positive whole number");

    Locate locate;
    locate.account = account;
    locate.symbol = symbol;
    locate.requested = *quantity;
    locate.created_ms = now_ms();
    // The provider is the first of the scenario's locate destinations, or LOCATE when it lists
    // none.
    locate.provider = scenario_.short_locate_destinations.empty()
                          ? "LOCATE"
                          : scenario_.short_locate_destinations.front();
    const Locate& issued = ledger_.add_locate(std::move(locate));
    std::int64_t id = issued.id;
    push_locate(issued);

    // The timers capture only the account and the id, and look the locate up again when they fire,
    // so they keep no reference into the ledger.
    scheduler_.after(
        std::chrono::milliseconds(scenario_.locate_offer_delay_ms), [this, account, id] {
            Locate* l = ledger_.find_locate(account, id);
            // A locate that was declined or removed during the delay is left alone.
            if (l == nullptr || l->state != "PRICE_INQUIRED") return;
            if (l->requested > kLargestLocate) {
                l->state = "REJECTED";
            } else {
                l->state = "LOCATE_OFFER_RECEIVED";
                l->offer_quantity = l->requested;
                l->offer_price = scenario_.short_locate_fee;
                l->expires_ms = now_ms() + kOfferLifetimeMs;
                scheduler_.after(std::chrono::milliseconds(kOfferLifetimeMs), [this, account, id] {
                    Locate* offer = ledger_.find_locate(account, id);
                    // Expiry acts only on an offer that is still open, so an accepted or declined
                    // offer never expires.
                    if (offer == nullptr || offer->state != "LOCATE_OFFER_RECEIVED") return;
                    offer->state = "EXPIRED";
                    push_locate(*offer);
                });
            }
            push_locate(*l);
        });
    return json_response(
        200, wire::dump(wire::Json{{"shortLocateOrderId", id}, {"state", "PRICE_INQUIRED"}}));
}

// An open offer moves to LOCATE_OFFER_ACCEPTED at once and to LOCATE_FILLED 300 ms later, filled
// with the whole offered quantity; each step is pushed.
HttpResponse Platform::locate_accept(const HttpRequest& request) {
    auto account = request.query("accountId").value_or("");
    auto id = request.query_integer("shortLocateOrderId");
    if (!id) return error_response(400, "INVALID_REQUEST", "shortLocateOrderId must be a number");
    Locate* l = ledger_.find_locate(account, *id);
    if (l == nullptr)
        return error_response(404, "LOCATE_NOT_FOUND",
                              fmt::format("No locate {} on account \"{}\"", *id, account));
    // An expired, rejected or already accepted locate gets NO_OFFER, with its current state in the
    // message.
    if (l->state != "LOCATE_OFFER_RECEIVED")
        return error_response(400, "NO_OFFER",
                              fmt::format("Locate {} has no open offer ({})", *id, l->state));
    l->state = "LOCATE_OFFER_ACCEPTED";
    push_locate(*l);
    std::int64_t locate_id = *id;
    scheduler_.after(std::chrono::milliseconds(300), [this, account, locate_id] {
        Locate* accepted = ledger_.find_locate(account, locate_id);
        if (accepted == nullptr || accepted->state != "LOCATE_OFFER_ACCEPTED") return;
        accepted->state = "LOCATE_FILLED";
        accepted->filled = accepted->offer_quantity;
        push_locate(*accepted);
    });
    return json_response(200,
                         wire::dump(wire::Json{{"shortLocateOrderId", *id}, {"state", l->state}}));
}

HttpResponse Platform::locate_decline(const HttpRequest& request) {
    auto account = request.query("accountId").value_or("");
    // The id here is read from locateId, while accept reads it from shortLocateOrderId.
    auto id = request.query_integer("locateId");
    if (!id) return error_response(400, "INVALID_REQUEST", "locateId must be a number");
    Locate* l = ledger_.find_locate(account, *id);
    if (l == nullptr)
        return error_response(404, "LOCATE_NOT_FOUND",
                              fmt::format("No locate {} on account \"{}\"", *id, account));
    if (l->state != "PRICE_INQUIRED" && l->state != "LOCATE_OFFER_RECEIVED") {
        return error_response(
            400, "NO_OFFER",
            fmt::format("Locate {} can no longer be declined ({})", *id, l->state));
    }
    // DECLINED stops both pending timers, because each one checks the state before it acts.
    l->state = "DECLINED";
    // Declines are reported through the status-update message, which knows that state.
    wire::Json status{
        {"id", std::to_string(l->id)},  {"symbol", l->symbol},  {"requestedQuantity", l->requested},
        {"destination", l->provider},   {"status", "DECLINED"}, {"createdTime", l->created_ms},
        {"message", "Declined by user"}};
    for (Connection* c : connections_on(account)) send(*c, "SHORT_LOCATE_STATUS", account, status);
    return json_response(200, wire::dump(wire::Json{{"locateId", *id}, {"state", "DECLINED"}}));
}

}  // namespace kestrel::sim::dxtrade
