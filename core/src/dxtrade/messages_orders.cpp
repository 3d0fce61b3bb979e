/*
 * Completes orders read from an ORDERS push body, filling gaps from the envelope's account id and
 * from sibling fields. decode_orders reads each list item with json::read_order. It looks up the
 * first instrument name only when needs_instrument_name reports that the order lacks an instrument
 * but kept a non-empty instruments object. It then passes both to normalize_order, which fills
 * only fields that are still empty. A failed list read is turned into failed_body's message.
 */
#include <utility>

#include "kestrel/debug.hpp"
#include "kestrel/json_read.hpp"
#include "messages_wire.hpp"

namespace kestrel::dxtrade {

namespace {

// The member name that sorts first byte-wise, when `instruments` is a non-empty object.
std::optional<std::string> first_instrument_name(JsonObject order) {
    // Returns nullopt both when the member is absent and when it is present but not an object.
    auto instruments = present_member(order, "instruments");
    JsonObject map;
    if (!instruments || instruments->get_object().get(map) != simdjson::SUCCESS)
        return std::nullopt;
    std::optional<std::string_view> first;
    for (auto field : map) {
        // Keys are compared as string_views, so the ordering is byte-wise. For keys "MSFT" then
        // "AAPL", the result is "AAPL" whichever comes first in the object.
        if (!first || field.key < *first) first = field.key;
    }
    if (!first) return std::nullopt;
    return std::string(*first);
}

}  // namespace

// The raw text "{}" has size 2 and is excluded, while a text like {"A":1} passes. An object
// holding only whitespace also passes, and the later walk then simply finds no name.
bool needs_instrument_name(const Order& order) {
    // The kept raw text says cheaply whether there is a non-empty object to look into.
    return !order.instrument && order.instruments && order.instruments->text.size() > 2 &&
           order.instruments->text.front() == '{';
}

void normalize_order(Order& order, const std::string& account_id,
                     std::optional<std::string_view> first_instrument) {
    // Only fields the order left empty are filled, so values from the wire always win over derived
    // ones. An empty envelope account id leaves account unset.
    if (!order.account && !account_id.empty()) order.account = account_id;
    if (!order.instrument && first_instrument) order.instrument = std::string(*first_instrument);
    // For example, quantity -5 gives SELL and 5 gives BUY, while an order with no quantity keeps
    // side unset.
    if (!order.side && order.quantity) {
        // NaN counts as a sell, zero and negative zero as a buy.
        order.side = *order.quantity >= 0.0 ? "BUY" : "SELL";
    }
    // tif falls back to timeInForce, which may itself be empty.
    if (!order.tif) order.tif = order.timeInForce;
    if (!order.issueTime && order.createdTime)
        order.issueTime = epoch_ms_to_iso(*order.createdTime);
    // lastFillTime is preferred over modifiedTime as the transaction time; with neither present,
    // transactionTime stays empty.
    if (!order.transactionTime) {
        if (order.lastFillTime) {
            order.transactionTime = epoch_ms_to_iso(*order.lastFillTime);
        } else if (order.modifiedTime) {
            order.transactionTime = epoch_ms_to_iso(*order.modifiedTime);
        }
    }
}

DxTradeMessage decode_orders(std::string account_id, Body body) {
    // The body is compacted for the log only when debugging is on, so the normal path pays nothing
    // for it.
    if (debug_enabled()) debug_line("[ws] ORDERS raw body: {}", compact_json(body));
    auto orders =
        read_list<SharedOrder>(body, [&account_id](JsonValue item) -> Result<SharedOrder> {
            auto order = json::read_order(item);
            if (!order) return std::unexpected(std::move(order.error()));
            std::optional<std::string> first;
            // The walk over instrument names runs only for orders that need it, which keeps the
            // common case to a cheap check of the raw text.
            if (needs_instrument_name(*order))
                first = first_instrument_name(item.get_object().value_unsafe());
            normalize_order(*order, account_id, first);
            return SharedOrder(std::move(*order));
        });
    if (!orders) return failed_body("ORDERS", body, "ORDERS body", orders.error());
    return OrdersMessage{std::move(account_id), std::move(*orders)};
}

}  // namespace kestrel::dxtrade
