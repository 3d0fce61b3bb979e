/*
 * Builds the byte frames a client sends to TWS, one string per request. Each encoder starts a
 * Frame, appends the message id and then its fields in the exact order the server parses them, and
 * calls finish() to write the length prefix. The negotiated server version `sv` decides which
 * fields appear, so adding, dropping or reordering one field shifts every field after it.
 * encode_handshake does not use Frame: it writes its own unterminated prefix.
 */
#include "encode.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>

#include "message_ids.hpp"
#include "versions.hpp"

namespace tws::detail {
namespace {

// Builds one frame; the length is filled in by finish().
class Frame {
  public:
    // Four placeholder bytes reserve the length prefix that finish() overwrites later, so fields
    // can be appended before their total size is known.
    Frame() { bytes_.assign(4, '\0'); }

    // Each field is its bytes plus one NUL, so an empty view still yields a field (a lone NUL);
    // unset() relies on this to write absence.
    Frame& text(std::string_view s) {
        // A NUL inside a text would split the field and shift every later one.
        for (char c : s) bytes_.push_back(c == '\0' ? ' ' : c);
        bytes_.push_back('\0');
        return *this;
    }
    // 24 bytes hold any 64-bit value (the longest, -9223372036854775808, has 20 characters), so
    // to_chars cannot run out of room; e.g. -42 becomes "-42" plus NUL.
    Frame& integer(long long v) {
        char buf[24];
        auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
        return text({buf, static_cast<size_t>(end - buf)});
    }
    Frame& boolean(bool v) { return text(v ? "1" : "0"); }
    // to_chars with no format writes the shortest text that reads back to the same double, e.g.
    // 100.0 as "100" and 0.1 as "0.1".
    Frame& number(double v) {
        char buf[32];
        auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
        return text({buf, static_cast<size_t>(end - buf)});
    }
    // TWS reads an empty field as "unset".
    Frame& optional(const std::optional<double>& v) { return v ? number(*v) : text(""); }
    Frame& unset() { return text(""); }

    // The length counts only the payload after the four prefix bytes, written big-endian; e.g.
    // encode_start_api(0) gives "71","2","0","" as 3+2+2+1 = 8 bytes, so the prefix is 00 00 00
    // 08. bytes_ is moved out, so a Frame yields one frame.
    std::string finish() {
        auto n = static_cast<uint32_t>(bytes_.size() - 4);
        bytes_[0] = static_cast<char>(n >> 24);
        bytes_[1] = static_cast<char>(n >> 16);
        bytes_[2] = static_cast<char>(n >> 8);
        bytes_[3] = static_cast<char>(n);
        return std::move(bytes_);
    }

  private:
    std::string bytes_;
};

// Only combo contracts carry combo legs, in both place-order and market-data requests.
bool is_bag(const Contract& c) { return c.sec_type == "BAG"; }

// The field count depends on presence: one false flag when there is no delta-neutral part,
// otherwise a true flag followed by con id, delta and price.
void delta_neutral(Frame& f, const Contract& c) {
    if (!c.delta_neutral) {
        f.boolean(false);
        return;
    }
    f.boolean(true)
        .integer(c.delta_neutral->con_id)
        .number(c.delta_neutral->delta)
        .number(c.delta_neutral->price);
}

}  // namespace

// Equal bounds, or min above max, send the single form; e.g. (100, 193) gives "v100..193", 9
// bytes, length 00 00 00 09. The range has no trailing NUL.
std::string encode_handshake(int min_version, int max_version) {
    std::string range = min_version < max_version ? fmt::format("v{}..{}", min_version, max_version)
                                                  : fmt::format("v{}", min_version);
    // The explicit length of 4 keeps the NUL, which constructing from the literal alone would
    // drop.
    std::string out("API\0", 4);
    auto n = static_cast<uint32_t>(range.size());
    out.push_back(static_cast<char>(n >> 24));
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
    return out + range;
}

std::string encode_start_api(int client_id) {
    // version 2, client id, optional capabilities (none)
    return Frame().integer(out::kStartApi).integer(2).integer(client_id).text("").finish();
}

std::string encode_req_account_summary(int req_id, std::string_view group, std::string_view tags) {
    return Frame()
        .integer(out::kReqAccountSummary)
        .integer(1)
        .integer(req_id)
        .text(group)
        .text(tags)
        .finish();
}

std::string encode_cancel_account_summary(int req_id) {
    return Frame().integer(out::kCancelAccountSummary).integer(1).integer(req_id).finish();
}

std::string encode_req_ids() {
    // version 1, number of ids (TWS ignores it and answers with its next valid id)
    return Frame().integer(out::kReqIds).integer(1).integer(1).finish();
}

std::string encode_req_current_time() {
    return Frame().integer(out::kReqCurrentTime).integer(1).finish();
}

std::string encode_req_positions() {
    return Frame().integer(out::kReqPositions).integer(1).finish();
}

std::string encode_cancel_positions() {
    return Frame().integer(out::kCancelPositions).integer(1).finish();
}

std::string encode_req_all_open_orders() {
    return Frame().integer(out::kReqAllOpenOrders).integer(1).finish();
}

// These PnL messages carry no message-version field: the request id follows the message id
// directly.
std::string encode_req_pnl(int req_id, std::string_view account, std::string_view model_code) {
    return Frame().integer(out::kReqPnl).integer(req_id).text(account).text(model_code).finish();
}

std::string encode_cancel_pnl(int req_id) {
    return Frame().integer(out::kCancelPnl).integer(req_id).finish();
}

// Every order field this client does not model is still written with a neutral value (false, 0,
// empty), so later fields keep their positions.
std::string encode_place_order(int sv, int order_id, const Contract& c, const Order& o) {
    Frame f;
    f.integer(out::kPlaceOrder);
    // Only servers older than kOrderContainer expect a message-version field after the id.
    if (sv < version::kOrderContainer) f.integer(45);  // message version
    f.integer(order_id);

    f.integer(c.con_id).text(c.symbol).text(c.sec_type).text(c.last_trade_date).number(c.strike);
    f.text(c.right).text(c.multiplier).text(c.exchange).text(c.primary_exchange).text(c.currency);
    f.text(c.local_symbol).text(c.trading_class).text(c.sec_id_type).text(c.sec_id);

    f.text(o.action);
    // Older servers take whole quantities: llround rounds half away from zero, so 2.5 goes out as
    // 3 and 2.4 as 2.
    if (sv >= version::kFractionalPositions) {
        f.number(o.total_quantity);
    } else {
        f.integer(std::llround(o.total_quantity));
    }
    f.text(o.order_type);
    // A price with no value goes out as an empty field, which TWS reads as unset.
    f.optional(o.lmt_price).optional(o.aux_price);
    f.text(o.tif).text(o.oca_group).text(o.account).text(o.open_close).integer(o.origin);
    f.text(o.order_ref).boolean(o.transmit).integer(o.parent_id);
    f.boolean(false).boolean(false).integer(0).integer(0);  // block, sweep, display size, trigger
    f.boolean(o.outside_rth).boolean(o.hidden);

    // For combo contracts: the leg count, then eight fields per leg, then zero counts for the leg
    // prices and the smart routing parameters.
    if (is_bag(c)) {
        f.integer(static_cast<long long>(c.combo_legs.size()));
        for (const ComboLeg& leg : c.combo_legs) {
            f.integer(leg.con_id).integer(leg.ratio).text(leg.action).text(leg.exchange);
            f.integer(leg.open_close).integer(leg.short_sale_slot).text(leg.designated_location);
            f.integer(leg.exempt_code);
        }
        f.integer(0);  // order combo leg prices
        f.integer(0);  // smart combo routing params
    }

    f.text("");   // shares allocation (deprecated)
    f.number(0);  // discretionary amount
    f.text(o.good_after_time).text(o.good_till_date);
    f.text(o.fa_group).text(o.fa_method).text(o.fa_percentage);
    // The fa profile field is present only below kFaProfileDesupport.
    if (sv < version::kFaProfileDesupport) f.text("");  // fa profile
    if (sv >= version::kModelsSupport) f.text(o.model_code);
    f.integer(0).text("").integer(-1);          // short sale slot, designated location, exempt code
    f.integer(0);                               // oca type
    f.text("").text("");                        // rule 80A, settling firm
    f.boolean(false).unset().unset();           // all or none, min qty, percent offset
    f.boolean(false).boolean(false).unset();    // e-trade only, firm quote only, nbbo price cap
    f.integer(0);                               // auction strategy
    f.unset().unset().unset().unset().unset();  // starting, ref price, delta, range low/high
    f.boolean(false);                           // override percentage constraints
    f.unset().unset().text("").unset();  // volatility, its type, delta-neutral type, aux price
    f.boolean(false).unset();            // continuous update, reference price type
    f.optional(o.trail_stop_price).optional(o.trailing_percent);
    f.unset().unset().unset();     // scale init level size, subs level size, price increment
    f.text("").text("").text("");  // scale table, active start, active stop
    f.text("");                    // hedge type
    f.boolean(false);              // opt out smart routing
    f.text("").text("");           // clearing account, clearing intent
    f.boolean(false);              // not held
    // The delta-neutral block sits between "not held" and the algo strategy.
    delta_neutral(f, c);
    f.text(o.algo_strategy);
    // The parameter count and its tag/value pairs follow only when a strategy is named; an empty
    // strategy leaves just its empty field.
    if (!o.algo_strategy.empty()) {
        f.integer(static_cast<long long>(o.algo_params.size()));
        for (const auto& [tag, value] : o.algo_params) f.text(tag).text(value);
    }
    f.text("");  // algo id
    f.boolean(o.what_if);
    f.text("");                       // misc options
    f.boolean(false);                 // solicited
    f.boolean(false).boolean(false);  // randomize size, price
    // Each field from here on is written only once the server version reaches its constant, so an
    // older server receives a shorter message.
    if (sv >= version::kPeggedToBenchmark) {
        f.integer(0);  // conditions
        // adjusted order type, trigger price, limit price offset, adjusted stop price,
        // adjusted stop limit price, adjusted trailing amount, adjustable trailing unit
        f.text("").unset().unset().unset().unset().unset().integer(0);
    }
    if (sv >= version::kExtOperator) f.text("");
    if (sv >= version::kSoftDollarTier) f.text("").text("");
    if (sv >= version::kCashQty) f.optional(o.cash_qty);
    if (sv >= version::kDecisionMaker) f.text("").text("");
    if (sv >= version::kMifidExecution) f.text("").text("");
    if (sv >= version::kAutoPriceForHedge) f.boolean(false);
    if (sv >= version::kOrderContainer) f.boolean(false);
    if (sv >= version::kDPegOrders) f.boolean(false);
    if (sv >= version::kPriceMgmtAlgo) f.unset();
    if (sv >= version::kDuration) f.unset();
    if (sv >= version::kPostToAts) f.unset();
    if (sv >= version::kAutoCancelParent) f.boolean(false);
    if (sv >= version::kAdvancedOrderReject) f.text("");
    if (sv >= version::kManualOrderTime) f.text("");
    // This extra unset field goes out only when the contract's exchange equals that exact string.
    if (sv >= version::kPegBestPegMidOffsets && c.exchange == "IBKRATS") f.unset();
    if (sv >= version::kCustomerAccount) f.text("");
    if (sv >= version::kProfessionalCustomer) f.boolean(false);
    // These fields exist only in a version window: from kRfqFields up to, but not including,
    // kUndoRfqFields.
    if (sv >= version::kRfqFields && sv < version::kUndoRfqFields) {
        f.text("").integer(kUnsetInteger);
    }
    if (sv >= version::kIncludeOvernight) f.boolean(false);
    if (sv >= version::kCmeTaggingFields) f.unset();  // manual order indicator
    return f.finish();
}

// From kCmeTaggingFields on, the message-version field is dropped and two trailing fields are
// added.
std::string encode_cancel_order(int sv, int order_id, std::string_view manual_cancel_time) {
    Frame f;
    f.integer(out::kCancelOrder);
    if (sv < version::kCmeTaggingFields) f.integer(1);  // message version
    f.integer(order_id);
    // The manual cancel time goes out as given, and only for servers from kManualOrderTime on.
    if (sv >= version::kManualOrderTime) f.text(manual_cancel_time);
    if (sv >= version::kRfqFields && sv < version::kUndoRfqFields) {
        f.text("").text("").integer(kUnsetInteger);
    }
    if (sv >= version::kCmeTaggingFields) f.text("").integer(kUnsetInteger);
    return f.finish();
}

std::string encode_req_matching_symbols(int req_id, std::string_view pattern) {
    return Frame().integer(out::kReqMatchingSymbols).integer(req_id).text(pattern).finish();
}

// Unlike place order, include_expired sits between trading class and the security id pair.
std::string encode_req_contract_details(int sv, int req_id, const Contract& c) {
    Frame f;
    f.integer(out::kReqContractData).integer(8).integer(req_id);
    f.integer(c.con_id).text(c.symbol).text(c.sec_type).text(c.last_trade_date).number(c.strike);
    f.text(c.right).text(c.multiplier).text(c.exchange).text(c.primary_exchange).text(c.currency);
    f.text(c.local_symbol).text(c.trading_class).boolean(c.include_expired);
    f.text(c.sec_id_type).text(c.sec_id);
    // The issuer id is appended only for servers from kBondIssuerId on.
    if (sv >= version::kBondIssuerId) f.text(c.issuer_id);
    return f.finish();
}

std::string encode_req_market_data(int sv, int req_id, const Contract& c,
                                   std::string_view generic_ticks, bool snapshot) {
    Frame f;
    f.integer(out::kReqMktData).integer(11).integer(req_id);
    f.integer(c.con_id).text(c.symbol).text(c.sec_type).text(c.last_trade_date).number(c.strike);
    f.text(c.right).text(c.multiplier).text(c.exchange).text(c.primary_exchange).text(c.currency);
    f.text(c.local_symbol).text(c.trading_class);
    if (is_bag(c)) {
        f.integer(static_cast<long long>(c.combo_legs.size()));
        // Market-data legs carry four fields each, not the eight that place order writes.
        for (const ComboLeg& leg : c.combo_legs) {
            f.integer(leg.con_id).integer(leg.ratio).text(leg.action).text(leg.exchange);
        }
    }
    delta_neutral(f, c);
    f.text(generic_ticks).boolean(snapshot);
    // The regulatory snapshot flag exists only from kSmartComponents on; the empty options field
    // follows in every version.
    if (sv >= version::kSmartComponents) f.boolean(false);  // regulatory snapshot
    f.text("");                                             // market data options
    return f.finish();
}

std::string encode_cancel_market_data(int req_id) {
    return Frame().integer(out::kCancelMktData).integer(2).integer(req_id).finish();
}

// The type goes out unchecked; the server decides what values it accepts.
std::string encode_req_market_data_type(int type) {
    return Frame().integer(out::kReqMarketDataType).integer(1).integer(type).finish();
}

}  // namespace tws::detail
