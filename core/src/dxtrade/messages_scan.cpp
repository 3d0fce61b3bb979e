// Quotes, trades and orders are nearly all of the push traffic. They are read here straight from
// the envelope's text into the records, under the same rules as the document-based readers; the
// scanner gives up on anything unusual and the document-based path then decides.

#include <string>
#include <utility>

#include "kestrel/debug.hpp"
#include "messages_wire.hpp"
#include "wire_scanner.hpp"

namespace kestrel::dxtrade {

namespace {

using Kind = WireScanner::Kind;

// Only these three envelope types take the scanning path; None makes scan_message give up.
enum class HotType { None, Quotes, Trades, Orders };

// The match is exact and case-sensitive, so "quote" gives None.
HotType hot_type(std::string_view type) {
    if (type == "QUOTE") return HotType::Quotes;
    if (type == "ORDERS") return HotType::Orders;
    if (type == "TRADE") return HotType::Trades;
    return HotType::None;
}

// Reuses a string that is already held, so a member read again into the same record keeps its
// buffer instead of allocating a new one.
void assign_text(std::optional<std::string>& target, std::string_view text) {
    if (target) {
        target->assign(text);
    } else {
        target.emplace(text);
    }
}

// Plain text: null reads as absent, any other kind fails.
void text_field(WireScanner& s, std::optional<std::string>& target) {
    switch (s.peek_kind()) {
        case Kind::Null:
            s.null();
            // A later null for the same member drops any value read before it.
            target.reset();
            break;
        case Kind::String:
            assign_text(target, s.string());
            break;
        default:
            // fail only marks the scanner as failed. The callers keep walking, and scan_message
            // checks failed() after each envelope member and after a deferred body.
            s.fail();
    }
}

// A number that must be one (or null).
void number_field(WireScanner& s, std::optional<double>& target) {
    switch (s.peek_kind()) {
        case Kind::Null:
            s.null();
            target.reset();
            break;
        case Kind::Number:
            target = s.number().value;
            break;
        default:
            s.fail();
    }
}

// Number-or-absent: anything but a number reads as absent.
void number_or_absent(WireScanner& s, std::optional<double>& target) {
    if (s.peek_kind() == Kind::Number) {
        target = s.number().value;
    } else {
        // Unlike number_field, this never fails on a string, bool, object or array. The value is
        // skipped whole and the field cleared, so "quantity":"10" leaves quantity empty.
        s.skip_value();
        target.reset();
    }
}

// A JSON integer (or null); a fraction fails.
void integer_field(WireScanner& s, std::optional<int64_t>& target) {
    switch (s.peek_kind()) {
        case Kind::Null:
            s.null();
            target.reset();
            break;
        // For example, 1700000000000 is accepted as an integer, while 1.5 marks the scan failed.
        case Kind::Number: {
            const auto n = s.number();
            if (!n.integer) s.fail();
            target = n.int_value;
            break;
        }
        default:
            s.fail();
    }
}

// Only true, false or null are accepted; a 0 or 1 number fails.
void bool_field(WireScanner& s, std::optional<bool>& target) {
    switch (s.peek_kind()) {
        case Kind::Null:
            s.null();
            target.reset();
            break;
        case Kind::Bool:
            target = s.boolean();
            break;
        default:
            s.fail();
    }
}

// Text-or-number: ids come as strings or integers; other forms go to the full parser.
void id_field(WireScanner& s, std::optional<std::string>& target) {
    switch (s.peek_kind()) {
        case Kind::Null:
            s.null();
            target.reset();
            break;
        case Kind::String:
            assign_text(target, s.string());
            break;
        case Kind::Number: {
            const auto n = s.number();
            if (!n.integer) s.fail();
            // An integer id is kept as its decimal digits, so 42 becomes "42".
            target = std::to_string(n.int_value);
            break;
        }
        case Kind::Bool:
            // A boolean id becomes the text "true" or "false".
            target = s.boolean() ? "true" : "false";
            break;
        default:
            s.fail();
    }
}

// The envelope's account id as text: null gives "", a string itself, an integer its digits.
void account_text(WireScanner& s, std::string& out) {
    std::optional<std::string> id;
    id_field(s, id);
    // A null or absent id leaves out as an empty string, overwriting whatever it held.
    out = id.value_or(std::string());
}

using MemberName = WireScanner::MemberName;

// The members of a quote and of a trade in the order the platform writes them.
constexpr MemberName QUOTE_MEMBERS[] = {MemberName("symbol"), MemberName("bid"), MemberName("ask"),
                                        MemberName("markPrice"), MemberName("date")};
constexpr MemberName TRADE_MEMBERS[] = {MemberName("symbol"), MemberName("last"),
                                        MemberName("volume"), MemberName("quantity"),
                                        MemberName("time"),   MemberName("lastDirection")};

// The name the `index`-th member usually has; past the usual ones, the last again.
template <std::size_t N>
const MemberName& usual_member(const MemberName (&order)[N], std::size_t index) {
    // For example, index 7 of a trade gives "lastDirection", the last usual name, again.
    return order[index < N ? index : N - 1];
}

// One QuoteWire (or TradeWire) element; false when it names no symbol.
bool scan_quote(WireScanner& s, bool trade, PriceQuote& quote) {
    if (s.peek_kind() != Kind::Object) {
        s.fail();
        return false;
    }
    // named follows the last symbol member seen, so a null symbol after a string one leaves the
    // quote unnamed.
    bool named = false;
    std::string_view key;
    s.begin_object();
    // Along with reading the key, each step passes the name expected at this position according to
    // the platform's usual member order.
    for (std::size_t index = 0; s.next_member(
             key, trade ? usual_member(TRADE_MEMBERS, index) : usual_member(QUOTE_MEMBERS, index));
         ++index) {
        if (key == "symbol") {
            if (s.peek_kind() == Kind::Null) {
                s.null();
                named = false;
            } else if (s.peek_kind() == Kind::String) {
                quote.symbol.assign(s.string());
                named = true;
            } else {
                s.fail();
            }
        } else if (trade) {
            if (key == "last") {
                number_field(s, quote.last);
            } else if (key == "time") {
                integer_field(s, quote.time);
            } else if (key == "volume" || key == "quantity" || key == "lastDirection") {
                std::optional<int64_t> checked;
                integer_field(s, checked);
            } else {
                s.skip_value();
            }
        } else if (key == "bid") {
            number_field(s, quote.bid);
        } else if (key == "ask") {
            number_field(s, quote.ask);
        } else if (key == "markPrice") {
            // A quote's markPrice goes into last, the same PriceQuote field that a trade's price
            // uses.
            number_field(s, quote.last);
        } else if (key == "date") {
            // A quote's date must be an integer or null, just like a trade's time.
            integer_field(s, quote.time);
        } else {
            s.skip_value();
        }
    }
    // An object with no symbol member at all also returns false.
    return named;
}

// The quote list of `slot` as a `Message`, emptied. Its storage is kept when the slot held a
// `Message` already, so a reader that decodes into the same slot every time stops allocating.
template <typename Message>
std::vector<PriceQuote>& empty_quotes(DxTradeMessage& slot) {
    auto* held = std::get_if<Message>(&slot);
    if (!held) return slot.emplace<Message>().quotes;
    held->quotes.clear();
    return held->quotes;
}

// The list is emptied first, even when the body then turns out not to be an array, so the slot
// never keeps quotes from an earlier decode.
template <typename Message>
void scan_quotes(WireScanner& s, bool trade, DxTradeMessage& slot) {
    auto& quotes = empty_quotes<Message>(slot);
    if (s.peek_kind() != Kind::Array) {
        s.fail();
        return;
    }
    s.begin_array();
    while (s.next_element()) {
        // Each element is built in place at the back of the list and removed again when it has no
        // symbol. For example, [{"symbol":"A"},{"bid":1}] keeps one quote.
        if (!scan_quote(s, trade, quotes.emplace_back())) quotes.pop_back();
    }
}

// One enumerator per order member the scanner reads; members mapped to Unknown are skipped without
// being checked.
enum class OrderField {
    Unknown,
    Account,
    OrderId,
    OrderCode,
    Version,
    ClientOrderId,
    ActionCode,
    LegCount,
    Type,
    Instrument,
    Status,
    FinalStatus,
    Side,
    Tif,
    Legs,
    IssueTime,
    TransactionTime,
    OrderChainId,
    Quantity,
    LimitPrice,
    AveragePrice,
    FilledQuantity,
    RemainingQuantity,
    TimeInForce,
    Instruments,
    CreatedTime,
    ModifiedTime,
    LastFillTime,
};

// By length first: one or two comparisons per member instead of a walk through every name.
OrderField order_field(std::string_view key) {
    using F = OrderField;
    // For example, "orderId" has 7 characters and is compared with "account" and then "orderId".
    // Lengths with no known member, such as 5 or 16, go straight to Unknown.
    switch (key.size()) {
        case 3:
            return key == "tif" ? F::Tif : F::Unknown;
        case 4:
            return key == "type"   ? F::Type
                   : key == "side" ? F::Side
                   : key == "legs" ? F::Legs
                                   : F::Unknown;
        case 6:
            return key == "status" ? F::Status : F::Unknown;
        case 7:
            return key == "account"   ? F::Account
                   : key == "orderId" ? F::OrderId
                   : key == "version" ? F::Version
                                      : F::Unknown;
        case 8:
            return key == "legCount" ? F::LegCount : key == "quantity" ? F::Quantity : F::Unknown;
        case 9:
            return key == "orderCode"   ? F::OrderCode
                   : key == "issueTime" ? F::IssueTime
                                        : F::Unknown;
        case 10:
            return key == "actionCode"   ? F::ActionCode
                   : key == "instrument" ? F::Instrument
                   : key == "limitPrice" ? F::LimitPrice
                                         : F::Unknown;
        case 11:
            return key == "finalStatus"   ? F::FinalStatus
                   : key == "timeInForce" ? F::TimeInForce
                   : key == "instruments" ? F::Instruments
                   : key == "createdTime" ? F::CreatedTime
                                          : F::Unknown;
        case 12:
            return key == "orderChainId"   ? F::OrderChainId
                   : key == "averagePrice" ? F::AveragePrice
                   : key == "modifiedTime" ? F::ModifiedTime
                   : key == "lastFillTime" ? F::LastFillTime
                                           : F::Unknown;
        case 13:
            return key == "clientOrderId" ? F::ClientOrderId : F::Unknown;
        case 14:
            return key == "filledQuantity" ? F::FilledQuantity : F::Unknown;
        case 15:
            return key == "transactionTime" ? F::TransactionTime : F::Unknown;
        case 17:
            return key == "remainingQuantity" ? F::RemainingQuantity : F::Unknown;
        default:
            return F::Unknown;
    }
}

// Text members of a leg must be strings or null, while each numeric member reads any other kind as
// absent instead of failing.
void scan_leg(WireScanner& s, OrderLeg& leg) {
    if (s.peek_kind() != Kind::Object) {
        s.fail();
        return;
    }
    std::string_view key;
    s.begin_object();
    while (s.next_member(key)) {
        if (key == "instrument") {
            text_field(s, leg.instrument);
        } else if (key == "positionEffect") {
            text_field(s, leg.positionEffect);
        } else if (key == "price") {
            number_or_absent(s, leg.price);
        } else if (key == "legRatio") {
            number_or_absent(s, leg.legRatio);
        } else if (key == "quantity") {
            number_or_absent(s, leg.quantity);
        } else if (key == "filledQuantity") {
            number_or_absent(s, leg.filledQuantity);
        } else if (key == "remainingQuantity") {
            number_or_absent(s, leg.remainingQuantity);
        } else if (key == "averagePrice") {
            number_or_absent(s, leg.averagePrice);
        } else {
            s.skip_value();
        }
    }
}

// A new list replaces any earlier one entirely, and a null clears the legs.
void scan_legs(WireScanner& s, std::optional<std::vector<OrderLeg>>& legs) {
    switch (s.peek_kind()) {
        case Kind::Null:
            s.null();
            legs.reset();
            return;
        case Kind::Array: {
            std::vector<OrderLeg> list;
            s.begin_array();
            while (s.next_element()) scan_leg(s, list.emplace_back());
            legs = std::move(list);
            return;
        }
        default:
            s.fail();
    }
}

// One order, then the values derived from the envelope and its own fields.
void scan_order(WireScanner& s, const std::string& account_id, Order& o) {
    if (s.peek_kind() != Kind::Object) {
        s.fail();
        return;
    }
    // A repeated `instruments` member reads differently for the text kept and the instrument
    // derived from it; the full parser sorts that out.
    int instruments_seen = 0;
    // This is set through compact_value while the instruments value is copied. It is consulted
    // only when needs_instrument_name agrees that the order lacks an instrument, and as a view it
    // is only valid while the scanned text is.
    std::optional<std::string_view> first_instrument;
    std::string_view key;
    s.begin_object();
    while (s.next_member(key)) {
        switch (order_field(key)) {
            case OrderField::Unknown:
                s.skip_value();
                break;
            case OrderField::Account:
                text_field(s, o.account);
                break;
            case OrderField::OrderId:
                id_field(s, o.orderId);
                break;
            case OrderField::OrderCode:
                text_field(s, o.orderCode);
                break;
            case OrderField::Version:
                integer_field(s, o.version);
                break;
            case OrderField::ClientOrderId:
                text_field(s, o.clientOrderId);
                break;
            case OrderField::ActionCode:
                text_field(s, o.actionCode);
                break;
            case OrderField::LegCount:
                integer_field(s, o.legCount);
                break;
            case OrderField::Type:
                text_field(s, o.type);
                break;
            case OrderField::Instrument:
                text_field(s, o.instrument);
                break;
            case OrderField::Status:
                text_field(s, o.status);
                break;
            case OrderField::FinalStatus:
                bool_field(s, o.finalStatus);
                break;
            case OrderField::Side:
                text_field(s, o.side);
                break;
            case OrderField::Tif:
                text_field(s, o.tif);
                break;
            case OrderField::Legs:
                scan_legs(s, o.legs);
                break;
            case OrderField::IssueTime:
                text_field(s, o.issueTime);
                break;
            case OrderField::TransactionTime:
                text_field(s, o.transactionTime);
                break;
            case OrderField::OrderChainId:
                id_field(s, o.orderChainId);
                break;
            case OrderField::Quantity:
                number_or_absent(s, o.quantity);
                break;
            case OrderField::LimitPrice:
                number_or_absent(s, o.limitPrice);
                break;
            case OrderField::AveragePrice:
                number_or_absent(s, o.averagePrice);
                break;
            case OrderField::FilledQuantity:
                number_or_absent(s, o.filledQuantity);
                break;
            case OrderField::RemainingQuantity:
                number_or_absent(s, o.remainingQuantity);
                break;
            case OrderField::TimeInForce:
                text_field(s, o.timeInForce);
                break;
            case OrderField::Instruments:
                if (++instruments_seen > 1) s.fail();
                if (s.peek_kind() == Kind::Null) {
                    s.null();
                    o.instruments.reset();
                } else {
                    // The value is kept as compact text, the same form that needs_instrument_name
                    // inspects by size and first character.
                    o.instruments = RawJson{std::string(s.compact_value(first_instrument))};
                }
                break;
            case OrderField::CreatedTime:
                integer_field(s, o.createdTime);
                break;
            case OrderField::ModifiedTime:
                integer_field(s, o.modifiedTime);
                break;
            case OrderField::LastFillTime:
                integer_field(s, o.lastFillTime);
                break;
        }
    }
    // A failed order is left as read so far, without derived fields, and scan_message then returns
    // false.
    if (s.failed()) return;
    // Derivation waits until every member has been read, because side depends on quantity wherever
    // quantity appears in the object.
    normalize_order(o, account_id, needs_instrument_name(o) ? first_instrument : std::nullopt);
}

// The slot is replaced with a fresh OrdersMessage every time, unlike the quote path. The account
// id is moved in only after the list is read, because each order needs it while being normalized.
void scan_orders(WireScanner& s, std::string account_id, DxTradeMessage& slot) {
    OrdersMessage& message = slot.emplace<OrdersMessage>();
    if (s.peek_kind() != Kind::Array) {
        s.fail();
        return;
    }
    s.begin_array();
    while (s.next_element()) {
        // Filled where it will live, so the record is never moved afterwards.
        auto order = std::make_shared<Order>();
        scan_order(s, account_id, *order);
        message.orders.emplace_back(std::move(order));
    }
    message.account_id = std::move(account_id);
}

// The envelope's members as the platform writes them: the type first, the account next when the
// message belongs to one, the body last.
const MemberName& usual_envelope_member(HotType type, std::size_t index) {
    // These are static so that the returned references stay valid after the call.
    static constexpr MemberName TYPE("type"), ACCOUNT("accountId"), BODY("body");
    if (index == 0) return TYPE;
    // Before the type has been read it is None, so index 1 expects body; once the type is ORDERS,
    // index 1 expects accountId.
    return index == 1 && type == HotType::Orders ? ACCOUNT : BODY;
}

// account_id is taken by value so the orders path can move it into the message.
void scan_body(WireScanner& s, HotType type, std::string account_id, DxTradeMessage& slot) {
    switch (type) {
        case HotType::Quotes:
            scan_quotes<QuotesMessage>(s, false, slot);
            break;
        case HotType::Trades:
            scan_quotes<TradesMessage>(s, true, slot);
            break;
        case HotType::Orders:
            scan_orders(s, std::move(account_id), slot);
            break;
        case HotType::None:
            s.fail();
            break;
    }
}

}  // namespace

bool scan_message(std::string_view part, DxTradeMessage& into) {
    // The full path writes the diagnostic lines.
    if (debug_enabled()) return false;
    WireScanner s(part);
    // An envelope that is not an object returns false before anything is read.
    if (s.peek_kind() != Kind::Object) return false;
    // The first of a repeated envelope member counts.
    HotType type = HotType::None;
    bool type_seen = false;
    bool account_seen = false;
    std::string account_id;
    // Records where the body value starts, so it can be scanned later when the type or the account
    // id comes after it.
    std::optional<std::size_t> body_at;
    bool body_read = false;
    std::string_view key;
    s.begin_object();
    for (std::size_t index = 0; s.next_member(key, usual_envelope_member(type, index)); ++index) {
        // A repeated "type" member misses this branch and falls through to the final skip.
        if (key == "type" && !type_seen) {
            type_seen = true;
            if (s.peek_kind() != Kind::String) return false;
            type = hot_type(s.string());
            // Any type other than QUOTE, TRADE or ORDERS ends the scan with false before a body is
            // read.
            if (type == HotType::None) return false;
        } else if (key == "accountId" && !account_seen) {
            account_seen = true;
            // account_text can fail on a fractional or object id; the failed() check below catches
            // that.
            account_text(s, account_id);
        } else if (key == "body" && !body_at) {
            body_at = s.position();
            // Read at once when everything it depends on is known (the usual member order).
            if (type_seen && (account_seen || type != HotType::Orders)) {
                scan_body(s, type, account_id, into);
                body_read = true;
            } else {
                s.skip_value();
            }
        } else {
            s.skip_value();
        }
        // Any failure, including one inside the body, returns false even though into may already
        // be partly overwritten.
        if (s.failed()) return false;
    }
    // at_end rejects text left after the envelope; a missing type or body also gives false.
    if (!s.at_end() || !type_seen || !body_at) return false;
    if (!body_read) {
        // This second pass runs only when the body came before what it depends on, or when ORDERS
        // came without an accountId, in which case the id stays empty.
        s.seek(*body_at);
        scan_body(s, type, std::move(account_id), into);
        if (s.failed()) return false;
    }
    return true;
}

// A convenience form that starts from a default-constructed message, so no storage from an earlier
// decode is reused.
std::optional<DxTradeMessage> scan_message(std::string_view part) {
    DxTradeMessage message;
    if (!scan_message(part, message)) return std::nullopt;
    return message;
}

}  // namespace kestrel::dxtrade
