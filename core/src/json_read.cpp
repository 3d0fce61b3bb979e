/*
 * Reads the connector's JSON records from text into typed structs using simdjson's DOM parser:
 * orders, order legs, positions and their keys, instruments and account metrics. read_from_text
 * parses with a per-thread parser and hands the root to the matching read_* function through
 * read_value. Each reader first requires an object, then reads its members with the helpers above
 * it. A missing member and JSON null both leave a field absent. A member of the wrong kind is an
 * error naming the key, except in fields read with number_of or text_or_number_of, which fall back
 * without an error. Unknown keys are ignored.
 */
#include "kestrel/json_read.hpp"

#include <fmt/format.h>

#include <limits>

namespace kestrel::json {

namespace {

using simdjson::dom::element_type;

// The message shows the compact JSON of what was found, e.g. "invalid type for `status`: expected
// a string, found 5".
Error wrong_type(std::string_view key, std::string_view expected, Value v) {
    return Error::json(fmt::format("invalid type for `{}`: expected {}, found {}", key, expected,
                                   simdjson::minify(v)));
}

// The member, or nothing when it is missing or JSON null.
std::optional<Value> member(Object obj, std::string_view key) {
    Value v;
    // A missing key and a failed lookup both read as absent.
    if (obj[key].get(v) != simdjson::SUCCESS) return std::nullopt;
    if (v.type() == element_type::NULL_VALUE) return std::nullopt;
    return v;
}

Result<Object> as_object(Value v, std::string_view what) {
    Object obj;
    if (v.get_object().get(obj) != simdjson::SUCCESS)
        return std::unexpected(wrong_type(what, "an object", v));
    return obj;
}

// The reading rules on one member value (already known to be present); JSON null reads as absent.
Result<std::optional<std::string>> text_of(std::string_view key, Value v) {
    // member already drops nulls, but the one-pass readers call this directly on raw member
    // values, so the null check is still needed here.
    if (v.type() == element_type::NULL_VALUE) return std::optional<std::string>{};
    if (v.type() != element_type::STRING) return std::unexpected(wrong_type(key, "a string", v));
    return std::optional<std::string>(std::string(v.get_string().value_unsafe()));
}

Result<std::optional<int64_t>> integer_of(std::string_view key, Value v) {
    if (v.type() == element_type::NULL_VALUE) return std::optional<int64_t>{};
    if (v.type() != element_type::INT64) return std::unexpected(wrong_type(key, "an integer", v));
    return std::optional<int64_t>(v.get_int64().value_unsafe());
}

Result<std::optional<bool>> bool_of(std::string_view key, Value v) {
    if (v.type() == element_type::NULL_VALUE) return std::optional<bool>{};
    if (v.type() != element_type::BOOL) return std::unexpected(wrong_type(key, "a boolean", v));
    return std::optional<bool>(v.get_bool().value_unsafe());
}

// Any non-number, including strings and booleans, reads as absent rather than as an error. An
// unsigned value above 2^53 loses precision when converted to double.
std::optional<double> number_of(Value v) {
    switch (v.type()) {
        case element_type::INT64:
            return static_cast<double>(v.get_int64().value_unsafe());
        case element_type::UINT64:
            return static_cast<double>(v.get_uint64().value_unsafe());
        case element_type::DOUBLE:
            return v.get_double().value_unsafe();
        default:
            return std::nullopt;
    }
}

// Ids may arrive as text or as an integer, and both become text, so 42 becomes "42". Other kinds,
// such as doubles, booleans or objects, become their compact JSON text.
std::optional<std::string> text_or_number_of(Value v) {
    switch (v.type()) {
        case element_type::NULL_VALUE:
            return std::nullopt;
        case element_type::STRING:
            return std::string(v.get_string().value_unsafe());
        case element_type::INT64:
            return std::to_string(v.get_int64().value_unsafe());
        case element_type::UINT64:
            return std::to_string(v.get_uint64().value_unsafe());
        default:
            return simdjson::minify(v);
    }
}

}  // namespace

// A wrong type never fails here or in number_or_absent: neither function has an error path.
std::optional<std::string> text_or_number(Object obj, std::string_view key) {
    auto v = member(obj, key);
    return v ? text_or_number_of(*v) : std::nullopt;
}

std::optional<double> number_or_absent(Object obj, std::string_view key) {
    auto v = member(obj, key);
    return v ? number_of(*v) : std::nullopt;
}

// Gives an error only when the member is present with the wrong kind; a missing or null member
// gives an empty optional.
Result<std::optional<std::string>> plain_text(Object obj, std::string_view key) {
    auto v = member(obj, key);
    return v ? text_of(key, *v) : std::optional<std::string>{};
}

// simdjson parses a positive integer above int64's range as unsigned, so such a value fails here
// as not an integer.
Result<std::optional<int64_t>> plain_integer(Object obj, std::string_view key) {
    auto v = member(obj, key);
    return v ? integer_of(key, *v) : std::optional<int64_t>{};
}

Result<std::optional<int32_t>> plain_int32(Object obj, std::string_view key) {
    auto wide = plain_integer(obj, key);
    if (!wide) return std::unexpected(wide.error());
    // Absent stays absent; the range is checked only on a present value.
    if (!*wide) return std::optional<int32_t>{};
    const int64_t n = **wide;
    // A precision of 3000000000 fits int64 but not int32, so it fails with "`precision` out of
    // range for i32: 3000000000".
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
        return std::unexpected(Error::json(fmt::format("`{}` out of range for i32: {}", key, n)));
    }
    return std::optional<int32_t>(static_cast<int32_t>(n));
}

Result<std::optional<double>> plain_number(Object obj, std::string_view key) {
    auto v = member(obj, key);
    if (!v) return std::optional<double>{};
    switch (v->type()) {
        case element_type::INT64:
        case element_type::UINT64:
        case element_type::DOUBLE:
            // The type was checked above, so number_of inside this second lookup cannot fall back
            // to absent.
            return number_or_absent(obj, key);
        default:
            return std::unexpected(wrong_type(key, "a number", *v));
    }
}

Result<std::optional<bool>> plain_bool(Object obj, std::string_view key) {
    auto v = member(obj, key);
    return v ? bool_of(key, *v) : std::optional<bool>{};
}

std::optional<RawJson> raw(Object obj, std::string_view key) {
    auto v = member(obj, key);
    if (!v) return std::nullopt;
    // Keeps the member as compact JSON text, for fields that are stored without being interpreted.
    return RawJson{simdjson::minify(*v)};
}

// Assigns a fallible member reading or returns its error from the enclosing reader.
#define KESTREL_READ(target, call)                                       \
    do {                                                                 \
        auto read_result_ = (call);                                      \
        if (!read_result_) return std::unexpected(read_result_.error()); \
        (target) = std::move(*read_result_);                             \
    } while (0)

Result<OrderLeg> read_order_leg(Value v) {
    auto obj = as_object(v, "OrderLeg");
    if (!obj) return std::unexpected(obj.error());
    OrderLeg leg;
    // One pass over the members: orders arrive fifty at a time on the push channel.
    for (auto [k, m] : *obj) {
        if (k == "instrument") {
            KESTREL_READ(leg.instrument, text_of(k, m));
        } else if (k == "positionEffect") {
            KESTREL_READ(leg.positionEffect, text_of(k, m));
        } else if (k == "price") {
            leg.price = number_of(m);
        } else if (k == "legRatio") {
            leg.legRatio = number_of(m);
        } else if (k == "quantity") {
            leg.quantity = number_of(m);
        } else if (k == "filledQuantity") {
            leg.filledQuantity = number_of(m);
        } else if (k == "remainingQuantity") {
            leg.remainingQuantity = number_of(m);
        } else if (k == "averagePrice") {
            leg.averagePrice = number_of(m);
        }
    }
    return leg;
}

Result<std::vector<OrderLeg>> read_legs(Value v) {
    simdjson::dom::array arr;
    if (v.get_array().get(arr) != simdjson::SUCCESS)
        return std::unexpected(wrong_type("legs", "an array", v));
    std::vector<OrderLeg> list;
    // Reserving once sizes the vector for every leg. An error in any leg fails the whole list.
    list.reserve(arr.size());
    for (Value item : arr) {
        auto leg = read_order_leg(item);
        if (!leg) return std::unexpected(leg.error());
        list.push_back(std::move(*leg));
    }
    return list;
}

Result<Order> read_order(Value v) {
    auto res = as_object(v, "Order");
    if (!res) return std::unexpected(res.error());
    Order o;
    // One pass over the members instead of one lookup per field; a repeated key keeps its last
    // value.
    for (auto [k, m] : *res) {
        if (k == "account") {
            KESTREL_READ(o.account, text_of(k, m));
        } else if (k == "orderId") {
            // orderId and orderChainId accept text or a number and store it as text.
            o.orderId = text_or_number_of(m);
        } else if (k == "orderCode") {
            KESTREL_READ(o.orderCode, text_of(k, m));
        } else if (k == "version") {
            KESTREL_READ(o.version, integer_of(k, m));
        } else if (k == "clientOrderId") {
            KESTREL_READ(o.clientOrderId, text_of(k, m));
        } else if (k == "actionCode") {
            KESTREL_READ(o.actionCode, text_of(k, m));
        } else if (k == "legCount") {
            KESTREL_READ(o.legCount, integer_of(k, m));
        } else if (k == "type") {
            KESTREL_READ(o.type, text_of(k, m));
        } else if (k == "instrument") {
            KESTREL_READ(o.instrument, text_of(k, m));
        } else if (k == "status") {
            KESTREL_READ(o.status, text_of(k, m));
        } else if (k == "finalStatus") {
            KESTREL_READ(o.finalStatus, bool_of(k, m));
        } else if (k == "side") {
            KESTREL_READ(o.side, text_of(k, m));
        } else if (k == "tif") {
            KESTREL_READ(o.tif, text_of(k, m));
        } else if (k == "legs") {
            // Null is handled here because read_legs would reject it as not an array. Resetting
            // also clears legs set by an earlier duplicate key.
            if (m.type() == element_type::NULL_VALUE) {
                o.legs.reset();
            } else {
                KESTREL_READ(o.legs, read_legs(m));
            }
        } else if (k == "issueTime") {
            KESTREL_READ(o.issueTime, text_of(k, m));
        } else if (k == "transactionTime") {
            KESTREL_READ(o.transactionTime, text_of(k, m));
        } else if (k == "orderChainId") {
            o.orderChainId = text_or_number_of(m);
        } else if (k == "quantity") {
            o.quantity = number_of(m);
        } else if (k == "limitPrice") {
            o.limitPrice = number_of(m);
        } else if (k == "averagePrice") {
            o.averagePrice = number_of(m);
        } else if (k == "filledQuantity") {
            o.filledQuantity = number_of(m);
        } else if (k == "remainingQuantity") {
            o.remainingQuantity = number_of(m);
        } else if (k == "timeInForce") {
            KESTREL_READ(o.timeInForce, text_of(k, m));
        } else if (k == "instruments") {
            if (m.type() == element_type::NULL_VALUE) {
                o.instruments.reset();
            } else {
                // Instruments are kept as raw compact JSON; null clears them in the same way as
                // legs.
                o.instruments = RawJson{simdjson::minify(m)};
            }
        } else if (k == "createdTime") {
            KESTREL_READ(o.createdTime, integer_of(k, m));
        } else if (k == "modifiedTime") {
            KESTREL_READ(o.modifiedTime, integer_of(k, m));
        } else if (k == "lastFillTime") {
            KESTREL_READ(o.lastFillTime, integer_of(k, m));
        }
    }
    return o;
}

Result<PositionKey> read_position_key(Value v) {
    auto obj = as_object(v, "PositionKey");
    if (!obj) return std::unexpected(obj.error());
    PositionKey key;
    // instrumentId is read leniently, while positionCode is strict and fails on a non-string.
    key.instrumentId = text_or_number(*obj, "instrumentId");
    KESTREL_READ(key.positionCode, plain_text(*obj, "positionCode"));
    return key;
}

Result<Position> read_position(Value v) {
    auto res = as_object(v, "Position");
    if (!res) return std::unexpected(res.error());
    Object obj = *res;
    Position p;
    KESTREL_READ(p.uid, plain_text(obj, "uid"));
    KESTREL_READ(p.accountId, plain_text(obj, "accountId"));
    // A present, non-null positionKey must be an object, or the whole position fails; a missing or
    // null key leaves it unset.
    if (auto key = member(obj, "positionKey")) KESTREL_READ(p.positionKey, read_position_key(*key));
    KESTREL_READ(p.quantity, plain_number(obj, "quantity"));
    KESTREL_READ(p.cost, plain_number(obj, "cost"));
    KESTREL_READ(p.costBasis, plain_number(obj, "costBasis"));
    KESTREL_READ(p.openCost, plain_number(obj, "openCost"));
    KESTREL_READ(p.marginRate, plain_number(obj, "marginRate"));
    KESTREL_READ(p.time, plain_integer(obj, "time"));
    KESTREL_READ(p.modifiedTime, plain_integer(obj, "modifiedTime"));
    KESTREL_READ(p.userLogin, plain_text(obj, "userLogin"));
    // takeProfit and stopLoss are kept as raw compact JSON, whatever their kind.
    p.takeProfit = raw(obj, "takeProfit");
    p.stopLoss = raw(obj, "stopLoss");
    KESTREL_READ(p.symbol, plain_text(obj, "symbol"));
    return p;
}

Result<Instrument> read_instrument(Value v) {
    auto res = as_object(v, "Instrument");
    if (!res) return std::unexpected(res.error());
    Object obj = *res;
    Instrument i;
    i.id = text_or_number(obj, "id");
    KESTREL_READ(i.symbol, plain_text(obj, "symbol"));
    KESTREL_READ(i.description, plain_text(obj, "description"));
    KESTREL_READ(i.type, plain_text(obj, "type"));
    KESTREL_READ(i.subtype, plain_text(obj, "subtype"));
    KESTREL_READ(i.currency, plain_text(obj, "currency"));
    KESTREL_READ(i.currencyPrecision, plain_int32(obj, "currencyPrecision"));
    KESTREL_READ(i.precision, plain_int32(obj, "precision"));
    KESTREL_READ(i.pipsSize, plain_number(obj, "pipsSize"));
    KESTREL_READ(i.quantityIncrement, plain_number(obj, "quantityIncrement"));
    KESTREL_READ(i.quantityPrecision, plain_int32(obj, "quantityPrecision"));
    KESTREL_READ(i.priceIncrement, plain_number(obj, "priceIncrement"));
    KESTREL_READ(i.lotSize, plain_number(obj, "lotSize"));
    KESTREL_READ(i.multiplier, plain_number(obj, "multiplier"));
    KESTREL_READ(i.open, plain_bool(obj, "open"));
    KESTREL_READ(i.tradingHours, plain_text(obj, "tradingHours"));
    // additionalFields must be a map of strings. A non-string value fails with its own key in the
    // message. A repeated key keeps its last value through insert_or_assign.
    if (auto fields = member(obj, "additionalFields")) {
        Object map;
        if (fields->get_object().get(map) != simdjson::SUCCESS) {
            return std::unexpected(wrong_type("additionalFields", "a map", *fields));
        }
        std::map<std::string, std::string> out;
        for (auto [k, val] : map) {
            std::string_view s;
            if (val.get_string().get(s) != simdjson::SUCCESS) {
                return std::unexpected(wrong_type(k, "a string", val));
            }
            out.insert_or_assign(std::string(k), std::string(s));
        }
        i.additionalFields = std::move(out);
    }
    return i;
}

Result<AccountMetrics> read_account_metrics(Value v) {
    auto res = as_object(v, "AccountMetrics");
    if (!res) return std::unexpected(res.error());
    Object obj = *res;
    AccountMetrics m;
    KESTREL_READ(m.availableFunds, plain_number(obj, "availableFunds"));
    KESTREL_READ(m.openPl, plain_number(obj, "openPl"));
    KESTREL_READ(m.equity, plain_number(obj, "equity"));
    KESTREL_READ(m.initialMargin, plain_number(obj, "initialMargin"));
    KESTREL_READ(m.maintenanceMargin, plain_number(obj, "maintenanceMargin"));
    KESTREL_READ(m.netLiquidation, plain_number(obj, "netLiquidation"));
    KESTREL_READ(m.cashWithoutLoan, plain_number(obj, "cashWithoutLoan"));
    KESTREL_READ(m.stockBuyingPower, plain_number(obj, "stockBuyingPower"));
    KESTREL_READ(m.settledFunds, plain_number(obj, "settledFunds"));
    KESTREL_READ(m.dayClosedPl, plain_number(obj, "dayClosedPl"));
    KESTREL_READ(m.dayNetPl, plain_number(obj, "dayNetPl"));
    KESTREL_READ(m.dayOpenPl, plain_number(obj, "dayOpenPl"));
    return m;
}

#undef KESTREL_READ

namespace {

// read_value routes each record type to its reader. Only the six specialised types have a
// definition, matching the explicit instantiations at the end.
template <typename T>
Result<T> read_value(Value v);
template <>
Result<Order> read_value<Order>(Value v) {
    return read_order(v);
}
template <>
Result<OrderLeg> read_value<OrderLeg>(Value v) {
    return read_order_leg(v);
}
template <>
Result<Position> read_value<Position>(Value v) {
    return read_position(v);
}
template <>
Result<PositionKey> read_value<PositionKey>(Value v) {
    return read_position_key(v);
}
template <>
Result<Instrument> read_value<Instrument>(Value v) {
    return read_instrument(v);
}
template <>
Result<AccountMetrics> read_value<AccountMetrics>(Value v) {
    return read_account_metrics(v);
}

}  // namespace

template <typename T>
Result<T> read_from_text(std::string_view text) {
    // One parser per thread is reused across calls. The root points into that parser's buffer, so
    // it is read into owned strings before the next parse on the same thread.
    thread_local simdjson::dom::parser parser;
    Value root;
    if (auto err = parser.parse(text.data(), text.size()).get(root); err != simdjson::SUCCESS) {
        // Malformed JSON returns simdjson's error message as a JSON error.
        return std::unexpected(Error::json(simdjson::error_message(err)));
    }
    return read_value<T>(root);
}

// The template is defined only in this file, so these six types are the only ones read_from_text
// can be linked for.
template Result<Order> read_from_text<Order>(std::string_view);
template Result<OrderLeg> read_from_text<OrderLeg>(std::string_view);
template Result<Position> read_from_text<Position>(std::string_view);
template Result<PositionKey> read_from_text<PositionKey>(std::string_view);
template Result<Instrument> read_from_text<Instrument>(std::string_view);
template Result<AccountMetrics> read_from_text<AccountMetrics>(std::string_view);

}  // namespace kestrel::json
