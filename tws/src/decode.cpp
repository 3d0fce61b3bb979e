// Message dispatch and the short messages.

#include "tws/decode.hpp"

#include <fmt/format.h>

#include "decode_counting.hpp"
#include "decode_parts.hpp"
#include "message_ids.hpp"
#include "text.hpp"
#include "versions.hpp"

namespace tws {
namespace detail {
namespace {

// Trims only spaces at each end of each entry and drops entries that end up empty. For example, "
// A1, ,A2," gives {"A1","A2"}: the blank middle entry trims to nothing, and after the trailing
// comma the remaining text is empty, which ends the loop.
std::vector<std::string> split_accounts(std::string_view text) {
    std::vector<std::string> accounts;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view one = text.substr(0, comma);
        while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
        while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
        if (!one.empty()) accounts.emplace_back(one);
        // npos marks the last entry. Without the break, remove_prefix(npos + 1) would wrap to
        // remove_prefix(0), and the loop would never end.
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return accounts;
}

msg::Error decode_error(FieldReader& in, int sv) {
    msg::Error e;
    // Before kErrorTime a message version leads the fields; from kErrorTime on it is gone and an
    // error time trails instead. For any server version, exactly one of the two skips runs.
    if (sv < version::kErrorTime) in.skip();  // message version
    e.notice.id = in.integer();
    e.notice.code = in.integer();
    const std::string_view text = in.text();
    // Unicode escapes are undone only for servers at kUnicodeEscapes or later; older text is
    // copied unchanged before the cap is applied.
    e.notice.text = capped_notice_text(sv >= version::kUnicodeEscapes ? unescape_unicode(text)
                                                                      : std::string(text));
    if (sv >= version::kAdvancedOrderReject) in.string(e.notice.advanced_json);
    if (sv >= version::kErrorTime) in.skip();  // error time
    return e;
}

msg::Tick decode_tick_price(FieldReader& in, int sv) {
    in.skip();  // message version
    msg::Tick t;
    t.req_id = in.integer();
    TickPrice p;
    p.field = in.integer();
    // An unset price is no price, as TWS's own -1.
    p.price = in.optional_number().value_or(-1.0);
    p.size = in.decimal();
    // From kPastLimit on the mask is a bit set: 1 is auto-execute, 2 is past limit, and 4 is
    // pre-open, which counts only from kPreOpenBidAsk. Before kPastLimit the whole value is the
    // auto-execute flag, so a mask of 3 from an old server reads as false.
    int mask = in.integer();
    if (sv >= version::kPastLimit) {
        p.can_auto_execute = (mask & 1) != 0;
        p.past_limit = (mask & 2) != 0;
        p.pre_open = sv >= version::kPreOpenBidAsk && (mask & 4) != 0;
    } else {
        p.can_auto_execute = mask == 1;
    }
    t.data = p;
    return t;
}

// The three short tick kinds share one layout: version, request id, field, then one value. Only
// that value's parsing depends on Tick: a decimal size, a number, or raw text.
template <class Tick>
msg::Tick decode_simple_tick(FieldReader& in) {
    in.skip();  // message version
    msg::Tick t;
    t.req_id = in.integer();
    Tick tick;
    tick.field = in.integer();
    if constexpr (std::is_same_v<Tick, TickSize>) {
        tick.size = in.decimal();
    } else if constexpr (std::is_same_v<Tick, TickGeneric>) {
        tick.value = in.number();
    } else {
        in.string(tick.value);
    }
    t.data = std::move(tick);
    return t;
}

msg::Pnl decode_pnl(FieldReader& in, int sv) {
    msg::Pnl p;
    p.req_id = in.integer();
    // Each figure stays an empty optional when unset instead of becoming a number. The unrealized
    // and realized figures are read only when the server version sends them.
    p.update.daily_pnl = in.optional_number();
    if (sv >= version::kUnrealizedPnl) p.update.unrealized_pnl = in.optional_number();
    if (sv >= version::kRealizedPnl) p.update.realized_pnl = in.optional_number();
    return p;
}

msg::AccountSummary decode_account_summary(FieldReader& in) {
    in.skip();  // message version
    msg::AccountSummary s;
    s.req_id = in.integer();
    in.string(s.row.account);
    in.string(s.row.tag);
    in.string(s.row.value);
    in.string(s.row.currency);
    return s;
}

// The request id of the short "end" messages: version field, then the id.
int versioned_id(FieldReader& in) {
    in.skip();
    return in.integer();
}

// Ids 22 to 44 and 60 are rejected as unknown. Ids inside these ranges that decode_body has no
// case for come back as Ignored instead.
bool is_known_message(int id) {
    return (id >= 1 && id <= 21) || (id >= 45 && id <= 59) || (id >= 61 && id <= in::kLastKnown);
}

// FieldReader is consumed in sequence, so each case must read exactly the fields the server
// writes, in order. Reading one too few or too many shifts every field after it.
Message decode_body(int id, FieldReader& in, int sv) {
    switch (id) {
        case in::kTickPrice:
            return decode_tick_price(in, sv);
        case in::kTickSize:
            return decode_simple_tick<TickSize>(in);
        case in::kTickGeneric:
            return decode_simple_tick<TickGeneric>(in);
        case in::kTickString:
            return decode_simple_tick<TickString>(in);
        case in::kOrderStatus:
            return decode_order_status(in, sv);
        case in::kErrorMessage:
            return decode_error(in, sv);
        case in::kOpenOrder:
            return decode_open_order(in, sv);
        case in::kNextValidId:
            return msg::NextValidId{versioned_id(in)};
        case in::kContractData:
            return decode_contract_data(in, sv);
        case in::kExecutionData:
            return decode_execution(in, sv);
        case in::kManagedAccounts:
            in.skip();
            return msg::ManagedAccounts{split_accounts(in.text())};
        case in::kCurrentTime:
            in.skip();
            return msg::CurrentTime{in.long_integer()};
        case in::kContractDataEnd:
            return msg::ContractDataEnd{versioned_id(in)};
        case in::kOpenOrderEnd:
            in.skip();  // message version
            return msg::OpenOrderEnd{};
        case in::kExecutionDataEnd:
            return msg::ExecutionDataEnd{versioned_id(in)};
        case in::kTickSnapshotEnd:
            return msg::TickSnapshotEnd{versioned_id(in)};
        // The market data type is returned as a Tick carrying the request id, like the price and
        // size ticks.
        case in::kMarketDataType: {
            msg::Tick t;
            t.req_id = versioned_id(in);
            t.data = MarketDataType{in.integer()};
            return t;
        }
        case in::kCommissionReport:
            return decode_commission_report(in);
        case in::kPositionData:
            return decode_position(in);
        case in::kPositionEnd:
            in.skip();  // message version
            return msg::PositionEnd{};
        case in::kAccountSummary:
            return decode_account_summary(in);
        case in::kAccountSummaryEnd:
            return msg::AccountSummaryEnd{versioned_id(in)};
        case in::kSymbolSamples:
            return decode_symbol_samples(in, sv);
        case in::kPnl:
            return decode_pnl(in, sv);
        default:
            // A known id with no decoder. Its body is left unread, and decode_counting leaves
            // unread_fields at 0 for it.
            return msg::Ignored{id};
    }
}

}  // namespace
}  // namespace detail

Result<Message> detail::decode_counting(std::span<const char> payload, int server_version,
                                        size_t& unread_fields) {
    detail::FieldReader in(payload);
    int id = 0;
    // Reset before any return, so every error path also reports zero leftovers.
    unread_fields = 0;
    try {
        // The first field is the message id. A non-integer id fails here, before any body is read.
        id = detail::FieldReader::parse_integer<int>(in.text());
    } catch (const detail::FieldError& e) {
        return std::unexpected(
            Error{client_error::kBadMessage,
                  fmt::format("message id {}: {}", e.what, detail::printable(e.field))});
    }
    if (!detail::is_known_message(id)) {
        return std::unexpected(
            Error{client_error::kBadMessage, fmt::format("unknown message id {}", id)});
    }
    try {
        Message message = detail::decode_body(id, in, server_version);
        // Counted only for decoded messages, since an Ignored body leaves all of its fields unread
        // on purpose.
        if (!std::holds_alternative<msg::Ignored>(message)) unread_fields = in.remaining_fields();
        return message;
    } catch (const detail::FieldError& e) {
        // FieldErrors thrown with {} (such as "implausible list length") carry a view with null
        // data. In that case no quoted field is appended, giving for example "message 10:
        // implausible list length".
        std::string field =
            e.field.data() ? fmt::format(" \"{}\"", detail::printable(e.field)) : std::string();
        return std::unexpected(
            Error{client_error::kBadMessage, fmt::format("message {}: {}{}", id, e.what, field)});
    }
}

// Plain decode runs the same path and discards the leftover count.
Result<Message> decode(std::span<const char> payload, int server_version) {
    size_t unread = 0;
    return detail::decode_counting(payload, server_version, unread);
}

bool is_warning_code(int code) {
    return (code >= 2100 && code < 2200) || code == 399 || code == 10167 || code == 10090;
}

// Entries are split on ';', and an empty entry is skipped because its cut is 0. For example,
// "x;;y;" gives {"x","y"}: the doubled ';' yields nothing, and the trailing ';' empties rest,
// which ends the loop.
std::vector<std::string> ContractDetails::trading_hours_entries() const {
    std::vector<std::string> entries;
    std::string_view rest = trading_hours;
    while (!rest.empty()) {
        size_t cut = rest.find(';');
        if (cut != 0) entries.emplace_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return entries;
}

}  // namespace tws
