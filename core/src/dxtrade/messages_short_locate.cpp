/*
 * Decodes two kinds of short-locate pushes into ShortLocateRequest records.
 * decode_short_locate_orders reads a list of order-shaped items through read_locate_order.
 * decode_short_locate_update reads a single update body through read_locate_update. Both readers
 * also check members they never use, so such a member of the wrong type still fails the body. Each
 * reader maps its own status vocabulary onto ShortLocateStatus, treating anything unrecognized as
 * Pending, and falls back to the current time when no creation time is given.
 */
#include <chrono>
#include <utility>

#include "kestrel/debug.hpp"
#include "kestrel/json_read.hpp"
#include "messages_wire.hpp"

namespace kestrel::dxtrade {

namespace {

// For example, "LOCATE_FILLED" is Accepted, while an empty or unknown state is Pending. Declined
// is never produced here.
ShortLocateStatus status_from_order_state(std::string_view state) {
    if (state == "LOCATE_OFFER_RECEIVED") return ShortLocateStatus::Quoted;
    if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED")
        return ShortLocateStatus::Accepted;
    if (state == "EXPIRED") return ShortLocateStatus::Expired;
    if (state == "REJECTED") return ShortLocateStatus::Failed;
    return ShortLocateStatus::Pending;
}

// The update vocabulary is wider than the order-state one and is the only source of Declined, for
// example from "REJECTED_BY_USER".
ShortLocateStatus status_from_update(std::string_view status) {
    if (status == "QUOTED" || status == "OFFER" || status == "AVAILABLE")
        return ShortLocateStatus::Quoted;
    if (status == "ACCEPTED" || status == "FILLED" || status == "CONFIRMED")
        return ShortLocateStatus::Accepted;
    if (status == "DECLINED" || status == "REJECTED_BY_USER") return ShortLocateStatus::Declined;
    if (status == "EXPIRED" || status == "TIMEOUT") return ShortLocateStatus::Expired;
    if (status == "FAILED" || status == "REJECTED" || status == "ERROR")
        return ShortLocateStatus::Failed;
    return ShortLocateStatus::Pending;
}

// Takes the wall-clock time as epoch milliseconds, formatted the same way as times from the wire.
std::string now_text() {
    using namespace std::chrono;
    return epoch_ms_to_iso(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Time text of a positive epoch-millisecond value; zero and below mean "not given".
std::string positive_time_text(int64_t ms) { return ms >= 1 ? epoch_ms_to_iso(ms) : std::string(); }

Result<ShortLocateRequest> read_locate_order(JsonValue value) {
    auto obj = wire_object(value, "a ShortLocateOrderWire");
    if (!obj) return std::unexpected(std::move(obj.error()));
    std::optional<int64_t> order_id, created, requested, offered, expires_in;
    std::optional<std::string> state, symbol, provider;
    std::optional<double> offer_price, total_price;
    KESTREL_WIRE_READ(order_id, json::plain_integer(*obj, "orderId"));
    // orderId is the only required member. Its integer becomes the request id text, so 123 becomes
    // "123".
    if (!order_id) return std::unexpected(missing_field("orderId"));
    KESTREL_WIRE_READ(created, json::plain_integer(*obj, "createdTime"));
    KESTREL_WIRE_READ(state, json::plain_text(*obj, "state"));
    KESTREL_WIRE_READ(symbol, json::plain_text(*obj, "symbol"));
    KESTREL_WIRE_READ(requested, json::plain_integer(*obj, "requestedQuantity"));
    KESTREL_WIRE_READ(offered, json::plain_integer(*obj, "offerQuantity"));
    KESTREL_WIRE_READ(offer_price, json::plain_number(*obj, "offerPrice"));
    KESTREL_WIRE_READ(total_price, json::plain_number(*obj, "totalPrice"));
    KESTREL_WIRE_READ(provider, json::plain_text(*obj, "provider"));
    KESTREL_WIRE_READ(expires_in, json::plain_integer(*obj, "expiresIn"));
    // Checked for their types, not used.
    for (std::string_view key : {"accountId", "accountCode", "rejectReason"}) {
        if (auto t = json::plain_text(*obj, key); !t) return std::unexpected(std::move(t.error()));
    }
    if (auto n = json::plain_integer(*obj, "filledQuantity"); !n)
        return std::unexpected(std::move(n.error()));
    if (auto n = json::plain_number(*obj, "fillPrice"); !n)
        return std::unexpected(std::move(n.error()));

    ShortLocateRequest request;
    request.id = std::to_string(*order_id);
    request.symbol = symbol.value_or("");
    request.destination = provider.value_or("");
    // A missing requestedQuantity gives a quantity of 0, and a missing state gives Pending.
    request.quantity = requested.value_or(0);
    request.status = status_from_order_state(state.value_or(""));
    // A createdTime that is absent, zero or negative is replaced by the current time.
    request.created_at = created.value_or(0) >= 1 ? epoch_ms_to_iso(*created) : now_text();
    // A quote is attached only for a positive offered quantity. For example, offerQuantity 0 with
    // an offerPrice still gives no quote, and missing prices default to 0.
    if (offered.value_or(0) >= 1) {
        // expiresIn goes through the same epoch-to-text formatting as the other times, giving
        // empty text when it is not positive.
        request.quote = ShortLocateQuote{positive_time_text(expires_in.value_or(0)), *offered,
                                         offer_price.value_or(0.0), total_price.value_or(0.0)};
    }
    return request;
}

// Neither "id" nor "requestId": an empty optional, which the caller reports.
Result<std::optional<ShortLocateRequest>> read_locate_update(const Body& body) {
    auto obj = wire_object(body, "a ShortLocateUpdateBody");
    if (!obj) return std::unexpected(std::move(obj.error()));
    std::optional<std::string> id, request_id, symbol, destination, status, expires_at;
    std::optional<int64_t> requested, quantity, available, expiration, created;
    std::optional<double> rate, rate_per_share, total_cost;
    KESTREL_WIRE_READ(id, json::plain_text(*obj, "id"));
    KESTREL_WIRE_READ(request_id, json::plain_text(*obj, "requestId"));
    KESTREL_WIRE_READ(symbol, json::plain_text(*obj, "symbol"));
    KESTREL_WIRE_READ(requested, json::plain_integer(*obj, "requestedQuantity"));
    KESTREL_WIRE_READ(quantity, json::plain_integer(*obj, "quantity"));
    KESTREL_WIRE_READ(destination, json::plain_text(*obj, "destination"));
    KESTREL_WIRE_READ(status, json::plain_text(*obj, "status"));
    KESTREL_WIRE_READ(available, json::plain_integer(*obj, "availableQuantity"));
    KESTREL_WIRE_READ(rate, json::plain_number(*obj, "rate"));
    KESTREL_WIRE_READ(rate_per_share, json::plain_number(*obj, "ratePerShare"));
    KESTREL_WIRE_READ(total_cost, json::plain_number(*obj, "totalCost"));
    KESTREL_WIRE_READ(expires_at, json::plain_text(*obj, "expiresAt"));
    KESTREL_WIRE_READ(expiration, json::plain_integer(*obj, "expirationTime"));
    KESTREL_WIRE_READ(created, json::plain_integer(*obj, "createdTime"));
    if (auto t = json::plain_text(*obj, "message"); !t)
        return std::unexpected(std::move(t.error()));

    // id wins over requestId when both are present.
    if (!id) id = std::move(request_id);
    if (!id) return std::optional<ShortLocateRequest>{};
    ShortLocateRequest request;
    request.id = std::move(*id);
    request.symbol = symbol.value_or("");
    request.destination = destination.value_or("");
    // requestedQuantity wins over quantity. For example, requested 100 with quantity 50 gives 100.
    request.quantity = requested ? *requested : quantity.value_or(0);
    request.status = status_from_update(status.value_or(""));
    // Unlike the order reader, any createdTime that is given, even 0, is formatted; only an absent
    // one falls back to now.
    request.created_at = created ? epoch_ms_to_iso(*created) : now_text();
    // Any one of these three members is enough to attach a quote, with the missing ones defaulted
    // below.
    if (available || rate || rate_per_share) {
        ShortLocateQuote quote;
        // ratePerShare wins over rate, and with neither the price is 0.
        quote.price = rate_per_share ? *rate_per_share : rate.value_or(0.0);
        // The available quantity defaults to the request's own quantity.
        quote.quantity = available.value_or(request.quantity);
        quote.total_cost =
            total_cost ? *total_cost : quote.price * static_cast<double>(quote.quantity);
        // A text expiresAt wins over the epoch expirationTime; with neither, expires_at keeps its
        // default.
        if (expires_at) {
            quote.expires_at = std::move(*expires_at);
        } else if (expiration) {
            quote.expires_at = epoch_ms_to_iso(*expiration);
        }
        request.quote = std::move(quote);
    }
    return std::optional<ShortLocateRequest>(std::move(request));
}

}  // namespace

DxTradeMessage decode_short_locate_orders(Body body) {
    if (debug_enabled()) debug_line("[ws] SHORT_LOCATE_ORDER raw body: {}", compact_json(body));
    // Each list item goes through read_locate_order, and a failed list read becomes failed_body's
    // message.
    auto requests = read_list<ShortLocateRequest>(body, read_locate_order);
    if (!requests) {
        return failed_body("SHORT_LOCATE_ORDER", body, "SHORT_LOCATE_ORDER body", requests.error());
    }
    return ShortLocateOrdersMessage{std::move(*requests)};
}

DxTradeMessage decode_short_locate_update(std::string_view type, Body body) {
    if (debug_enabled()) debug_line("[ws] {} raw body: {}", type, compact_json(body));
    auto request = read_locate_update(body);
    // A mistyped member is reported through failed_body, labelled with the push type.
    if (!request) return failed_body(type, body, fmt::format("{} body", type), request.error());
    if (!*request) {
        // A well-typed body with neither id becomes an unhandled message rather than a failure,
        // and is logged whether or not debugging is on.
        debug_line("[ws] Failed to convert {} body to ShortLocateRequest", type);
        return unhandled(type, body);
    }
    return ShortLocateUpdateMessage{std::move(**request)};
}

}  // namespace kestrel::dxtrade
