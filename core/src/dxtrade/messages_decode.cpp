/*
 * Turns one envelope's type and body into a DxTradeMessage. message_from_json picks a reader by
 * type; each reader walks simdjson DOM values with the helpers of messages_wire.hpp and reports a
 * shape problem as Error::json. No reader's failure leaves this file: failed_body logs it and the
 * message becomes an UnhandledMessage carrying the body's compact JSON, as does any unknown type.
 */
#include <utility>

#include "kestrel/debug.hpp"
#include "kestrel/json_read.hpp"
#include "messages_wire.hpp"

namespace kestrel::dxtrade {

namespace {

using simdjson::dom::element_type;

// Every element must be a string; [1] fails with "invalid type: expected a string, found 1".
Result<std::vector<std::string>> read_texts(const Body& value) {
    return read_list<std::string>(value, [](JsonValue item) -> Result<std::string> {
        std::string_view text;
        if (item.get_string().get(text) != simdjson::SUCCESS) {
            return std::unexpected(Error::json(
                fmt::format("invalid type: expected a string, found {}", simdjson::minify(item))));
        }
        return std::string(text);
    });
}

Result<DxTradeAccount> read_account(JsonValue value) {
    auto obj = wire_object(value, "a DxTradeAccount");
    if (!obj) return std::unexpected(std::move(obj.error()));
    DxTradeAccount account;
    JsonValue id;
    // The id is required but may be any JSON type: value_to_string gives "" for null, the text of
    // a string and compact JSON for anything else, so 7 becomes "7".
    if (obj->at_key("id").get(id) != simdjson::SUCCESS) return std::unexpected(missing_field("id"));
    account.id = value_to_string(id);
    KESTREL_WIRE_READ(account.account_code, json::plain_text(*obj, "accountCode"));
    KESTREL_WIRE_READ(account.paper_money, json::plain_bool(*obj, "paperMoney"));
    KESTREL_WIRE_READ(account.cash_type, json::plain_text(*obj, "cashType"));
    // A null list counts as absent, leaving trade_asset_types unset rather than holding an empty
    // vector.
    if (auto types = present_member(*obj, "tradeAssetTypes")) {
        KESTREL_WIRE_READ(account.trade_asset_types, read_texts(types));
    }
    KESTREL_WIRE_READ(account.currency, json::plain_text(*obj, "currency"));
    return account;
}

Result<AccountsMessage> read_accounts_body(const Body& body) {
    auto obj = wire_object(body, "an AccountsBody");
    if (!obj) return std::unexpected(std::move(obj.error()));
    AccountsMessage message;
    // Both members are optional and null counts as absent; a present but malformed account fails
    // the whole body.
    if (auto current = present_member(*obj, "currentAccount")) {
        KESTREL_WIRE_READ(message.current, read_account(*current));
    }
    if (auto available = present_member(*obj, "availableAccounts")) {
        KESTREL_WIRE_READ(message.available, read_list<DxTradeAccount>(available, read_account));
    }
    return message;
}

// The account id of a switch notice; anything but an object with a text "accountId" gives "".
std::string switched_account_id(const Body& body) {
    JsonObject obj;
    std::string_view id;
    if (body && body->get_object().get(obj) == simdjson::SUCCESS &&
        obj.at_key("accountId").get_string().get(id) == simdjson::SUCCESS) {
        return std::string(id);
    }
    return {};
}

// Absent "allMetrics" reads as an empty optional, which the caller turns into an unhandled message.
Result<std::optional<AccountMetrics>> read_metrics_body(const Body& body) {
    auto obj = wire_object(body, "an AccountMetricsBody");
    if (!obj) return std::unexpected(std::move(obj.error()));
    auto all = present_member(*obj, "allMetrics");
    // Returning an empty optional instead of an error lets the caller tell a missing member from a
    // malformed one.
    if (!all) return std::optional<AccountMetrics>{};
    auto metrics = json::read_account_metrics(*all);
    if (!metrics) return std::unexpected(std::move(metrics.error()));
    return std::optional<AccountMetrics>(std::move(*metrics));
}

// Reads a QuoteWire (or, with `trade`, a TradeWire) element into `quote`; false when it names no
// symbol. Market data is the bulk of the stream, so the members are read in one pass.
Result<bool> read_quote(JsonValue value, bool trade, PriceQuote& quote) {
    auto obj = wire_object(value, trade ? "a TradeWire" : "a QuoteWire");
    if (!obj) return std::unexpected(std::move(obj.error()));
    bool named = false;
    // With `trade`, every key other than symbol takes the trade branch, so bid, ask, markPrice and
    // date are ignored for trades; unknown keys are skipped in both modes.
    for (auto [key, member] : *obj) {
        if (key == "symbol") {
            auto symbol = text_value(key, member);
            if (!symbol) return std::unexpected(std::move(symbol.error()));
            // A null symbol leaves the quote unnamed; if "symbol" appears twice, the last one
            // decides.
            named = symbol->has_value();
            if (named) quote.symbol.assign(**symbol);
        } else if (trade) {
            if (key == "last") {
                KESTREL_WIRE_READ(quote.last, number_value(key, member));
            } else if (key == "time") {
                KESTREL_WIRE_READ(quote.time, integer_value(key, member));
            } else if (key == "volume" || key == "quantity" || key == "lastDirection") {
                // Read for their types only: a wrong one fails the message like any other.
                if (auto n = integer_value(key, member); !n)
                    return std::unexpected(std::move(n.error()));
            }
        } else if (key == "bid") {
            KESTREL_WIRE_READ(quote.bid, number_value(key, member));
        } else if (key == "ask") {
            KESTREL_WIRE_READ(quote.ask, number_value(key, member));
        } else if (key == "markPrice") {
            // For quotes, markPrice fills `last` and date fills `time`, the same fields a trade
            // fills from its own last and time members.
            KESTREL_WIRE_READ(quote.last, number_value(key, member));
        } else if (key == "date") {
            KESTREL_WIRE_READ(quote.time, integer_value(key, member));
        }
    }
    return named;
}

// Summaries are checked but carry nothing the quotes use.
Result<bool> check_summary(JsonValue value) {
    auto obj = wire_object(value, "a SummaryWire");
    if (!obj) return std::unexpected(std::move(obj.error()));
    if (auto s = json::plain_text(*obj, "symbol"); !s) return std::unexpected(std::move(s.error()));
    // Each listed member goes through plain_number, and below plain_integer, for its type; the
    // first that fails ends the check with its error.
    for (std::string_view key : {"dayHigh", "dayLow", "dayOpen", "dayClosePrice", "prevDayClose"}) {
        if (auto n = json::plain_number(*obj, key); !n)
            return std::unexpected(std::move(n.error()));
    }
    for (std::string_view key : {"openInterest", "quantity"}) {
        if (auto n = json::plain_integer(*obj, key); !n)
            return std::unexpected(std::move(n.error()));
    }
    // The bool only gives read_list an element type; a SUMMARY yields no data.
    return true;
}

// Elements without a symbol are dropped, but only after they were read successfully.
template <typename Message>
DxTradeMessage quote_list(std::string_view type, const Body& body, bool trade) {
    auto fail = [&](const Error& error) {
        return failed_body(type, body, fmt::format("{} body", type), error);
    };
    simdjson::dom::array array;
    // An absent body or anything but an array becomes an unhandled message.
    if (!body || body->get_array().get(array) != simdjson::SUCCESS) {
        return fail(expected_array(body));
    }
    Message message;
    // size() counts every element, so the vector is sized once even when some are later dropped as
    // unnamed.
    message.quotes.reserve(array.size());
    for (JsonValue item : array) {
        PriceQuote quote;
        auto named = read_quote(item, trade, quote);
        // One unreadable element discards the whole list, not only that element.
        if (!named) return fail(named.error());
        if (*named) message.quotes.push_back(std::move(quote));
    }
    return message;
}

Result<std::vector<std::string>> read_destinations(const Body& body) {
    auto obj = wire_object(body, "a ShortLocateDestinationsBody");
    if (!obj) return std::unexpected(std::move(obj.error()));
    auto codes = present_member(*obj, "destinationCodes");
    // A missing or null destinationCodes gives an empty list.
    if (!codes) return std::vector<std::string>{};
    return read_texts(codes);
}

Result<DefaultRouteMap> read_default_routes(const Body& body) {
    auto obj = wire_object(body, "a DefaultRoutesBody");
    if (!obj) return std::unexpected(std::move(obj.error()));
    auto routes = present_member(*obj, "defaultRoutes");
    // Unlike destinations, a missing routes member fails the body.
    if (!routes) return std::unexpected(missing_field("defaultRoutes"));
    auto accounts = wire_object(*routes, "a defaultRoutes");
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    DefaultRouteMap map;
    // The shape is {account: {instrument type: route name}}, so {"A1":{"STOCK":"R1"}} gives
    // map["A1"]["STOCK"] == "R1"; map[] merges a repeated account key, and insert_or_assign lets
    // the last route of a repeated instrument type win.
    for (auto [account, per_type] : *accounts) {
        auto types = wire_object(per_type, "a route map");
        if (!types) return std::unexpected(std::move(types.error()));
        auto& out = map[std::string(account)];
        for (auto [instrument_type, route] : *types) {
            std::string_view name;
            if (route.get_string().get(name) != simdjson::SUCCESS) {
                return std::unexpected(Error::json(fmt::format(
                    "invalid type: expected a route name, found {}", simdjson::minify(route))));
            }
            out.insert_or_assign(std::string(instrument_type), std::string(name));
        }
    }
    return map;
}

std::string debug_routes(const DefaultRouteMap& routes) {
    std::string out = "{";
    for (const auto& [account, per_type] : routes) {
        // The text starts as "{", so a size above one means an account was already written and
        // needs a separator.
        if (out.size() > 1) out += ", ";
        out += debug_text(account) + ": {";
        bool first = true;
        for (const auto& [instrument_type, route] : per_type) {
            if (!first) out += ", ";
            first = false;
            out += debug_text(instrument_type) + ": " + debug_text(route);
        }
        out += "}";
    }
    return out + "}";
}

}  // namespace

DxTradeMessage message_from_json(std::string_view type, std::string account_id, Body body) {
    // QUOTE is tested first; with market data the bulk of the stream, most messages need one
    // comparison.
    if (type == "QUOTE") return quote_list<QuotesMessage>(type, body, false);
    if (type == "ACCOUNTS") {
        auto accounts = read_accounts_body(body);
        if (!accounts) return failed_body(type, body, "ACCOUNTS body", accounts.error());
        return std::move(*accounts);
    }
    if (type == "ACCOUNT_SWITCHED") {
        // This type cannot fail: a malformed body yields an empty account id.
        std::string id = switched_account_id(body);
        debug_line("[ws] ACCOUNT_SWITCHED to {}", id);
        return AccountSwitchedMessage{std::move(id)};
    }
    if (type == "ACCOUNT_METRICS") {
        auto metrics = read_metrics_body(body);
        if (!metrics) return failed_body(type, body, "ACCOUNT_METRICS body", metrics.error());
        // A metrics body without allMetrics is passed on unhandled rather than as empty metrics.
        if (!*metrics) return unhandled(type, body);
        return MetricsMessage{std::move(**metrics), std::move(account_id)};
    }
    // The envelope's account id reaches only metrics, orders and positions; the other types ignore
    // it.
    if (type == "ORDERS") return decode_orders(std::move(account_id), body);
    if (type == "POSITIONS") {
        // The compact JSON is built only when debug output is on.
        if (debug_enabled()) debug_line("[ws] POSITIONS raw body: {}", compact_json(body));
        auto positions = read_list<Position>(body, json::read_position);
        if (!positions) return failed_body(type, body, "POSITIONS body", positions.error());
        return PositionsMessage{std::move(account_id), std::move(*positions)};
    }
    if (type == "TRADE") return quote_list<TradesMessage>(type, body, true);
    if (type == "SUMMARY") {
        // read_list here only checks every element; its list of true values is thrown away.
        auto checked = read_list<bool>(body, check_summary);
        if (!checked) return failed_body(type, body, "SUMMARY body", checked.error());
        return SummariesMessage{};
    }
    if (type == "SHORT_LOCATE_DESTINATIONS") {
        auto codes = read_destinations(body);
        if (!codes) return failed_body(type, body, "SHORT_LOCATE_DESTINATIONS body", codes.error());
        return ShortLocateDestinationsMessage{std::move(*codes)};
    }
    if (type == "SHORT_LOCATE_ORDER") return decode_short_locate_orders(body);
    if (type == "SHORT_LOCATE_UPDATE" || type == "SHORT_LOCATE_QUOTE" ||
        type == "SHORT_LOCATE_STATUS" || type == "SHORT_LOCATE_REQUEST") {
        return decode_short_locate_update(type, body);
    }
    if (type == "INSTRUMENTS") {
        auto instruments = read_list<Instrument>(body, json::read_instrument);
        if (!instruments) return failed_body(type, body, "INSTRUMENTS body", instruments.error());
        return InstrumentsMessage{std::move(*instruments)};
    }
    if (type == "DADI_DEFAULT_BROKERAGE_ROUTING") {
        auto routes = read_default_routes(body);
        // This failure is logged under the type name itself rather than as "… body".
        if (!routes) return failed_body(type, body, type, routes.error());
        if (debug_enabled()) debug_line("[ws] DEFAULT_ROUTES: {}", debug_routes(*routes));
        return DefaultRoutesMessage{std::move(*routes)};
    }
    return unhandled(type, body);
}

}  // namespace kestrel::dxtrade
