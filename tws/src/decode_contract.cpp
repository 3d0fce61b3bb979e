// Contract messages: contract data, symbol samples, positions.

#include "decode_parts.hpp"
#include "text.hpp"
#include "versions.hpp"

namespace tws::detail {
namespace {

// Bounds every list count read in this file. A negative count, or one above 100000, throws
// FieldError with an empty field, so the error message quotes no value.
int list_length(FieldReader& in) {
    int n = in.integer();
    if (n < 0 || n > 100000) throw FieldError{"implausible list length", {}};
    return n;
}

// "20250117 16:00" or "20250117-16:00:00": the date part is the last trade date.
void read_last_trade_date(FieldReader& in, Contract& c) {
    std::string_view text = in.text();
    // The date ends at the first '-' or, failing that, the first space. With neither, cut stays
    // npos and the whole text is kept, so "20250117" is stored unchanged.
    size_t cut = text.find('-');
    if (cut == std::string_view::npos) cut = text.find(' ');
    c.last_trade_date.assign(text.substr(0, cut));
}

}  // namespace

msg::ContractData decode_contract_data(FieldReader& in, int sv) {
    msg::ContractData out;
    ContractDetails& d = out.details;
    Contract& c = d.contract;
    // From kSizeRules on no message version is sent, so v is pinned at 8. This turns on every
    // v-gated block below, from 4 through 8.
    int v = sv < version::kSizeRules ? in.integer() : 8;
    // The request id exists only from version 3; older messages get -1.
    out.req_id = v >= 3 ? in.integer() : -1;
    in.string(c.symbol);
    in.string(c.sec_type);
    read_last_trade_date(in, c);
    // Newer servers also send the last trade date as a separate field. It is skipped because the
    // combined field above has already set it.
    if (sv >= version::kLastTradeDate) in.skip();  // last trade date on its own
    c.strike = in.number();
    in.string(c.right);
    in.string(c.exchange);
    in.string(c.currency);
    in.string(c.local_symbol);
    in.string(d.market_name);
    in.string(c.trading_class);
    c.con_id = in.long_integer();
    d.min_tick = in.number();
    if (sv >= version::kMdSizeMultiplier && sv < version::kSizeRules) in.skip();
    in.string(c.multiplier);
    in.string(d.order_types);
    in.string(d.valid_exchanges);
    d.price_magnifier = in.integer();
    if (v >= 4) d.under_con_id = in.integer();
    if (v >= 5) {
        in.string(d.long_name);
        if (sv >= version::kUnicodeEscapes) d.long_name = unescape_unicode(d.long_name);
        in.string(c.primary_exchange);
    }
    if (v >= 6) {
        in.string(d.contract_month);
        in.string(d.industry);
        in.string(d.category);
        in.string(d.subcategory);
        in.string(d.time_zone_id);
        in.string(d.trading_hours);
        in.string(d.liquid_hours);
    }
    // The v >= 8 fields precede the v >= 7 list on the wire, so these blocks must stay in wire
    // order rather than numeric order.
    if (v >= 8) {
        in.string(d.ev_rule);
        d.ev_multiplier = in.number();
    }
    if (v >= 7) {
        int ids = list_length(in);
        for (int i = 0; i < ids; ++i) {
            std::string tag = in.string();
            // The tag is read into its own variable first. If both reads sat inside the
            // emplace_back call, their order would be unspecified and tag and value could swap.
            d.sec_id_list.emplace_back(std::move(tag), in.string());
        }
    }
    if (sv >= version::kAggGroup) d.agg_group = in.integer();
    if (sv >= version::kUnderlyingInfo) {
        in.string(d.under_symbol);
        in.string(d.under_sec_type);
    }
    if (sv >= version::kMarketRules) in.string(d.market_rule_ids);
    if (sv >= version::kRealExpirationDate) in.string(d.real_expiration_date);
    if (sv >= version::kStockType) in.string(d.stock_type);
    if (sv >= version::kFractionalSizeSupport && sv < version::kSizeRules) in.skip();
    if (sv >= version::kSizeRules) {
        d.min_size = in.decimal();
        d.size_increment = in.decimal();
        d.suggested_size_increment = in.decimal();
    }
    // FUND contracts carry 17 further fields, which are skipped unread.
    if (sv >= version::kFundDataFields && c.sec_type == "FUND") in.skip(17);
    // Ineligibility reasons arrive as a count followed by two fields per entry, all skipped. A bad
    // count throws before any skip.
    if (sv >= version::kIneligibilityReasons) in.skip(2 * list_length(in));
    return out;
}

msg::SymbolSamples decode_symbol_samples(FieldReader& in, int sv) {
    msg::SymbolSamples out;
    out.req_id = in.integer();
    int n = list_length(in);
    // The reserve is capped at 64, so a large claimed count cannot allocate memory up front. The
    // vector still grows to n if that many entries actually arrive.
    out.descriptions.reserve(static_cast<size_t>(std::min(n, 64)));
    for (int i = 0; i < n; ++i) {
        ContractDescription& d = out.descriptions.emplace_back();
        d.contract.con_id = in.long_integer();
        in.string(d.contract.symbol);
        in.string(d.contract.sec_type);
        in.string(d.contract.primary_exchange);
        in.string(d.contract.currency);
        int types = list_length(in);
        // Each description carries its own counted list of derivative security types, checked by
        // the same length guard.
        for (int t = 0; t < types; ++t) d.derivative_sec_types.push_back(in.string());
        if (sv >= version::kBondIssuerId) {
            in.string(d.contract.description);
            in.string(d.contract.issuer_id);
        }
    }
    return out;
}

msg::Position decode_position(FieldReader& in) {
    msg::Position out;
    PositionRow& p = out.row;
    // Position messages keep their version field at every server version. v 2 adds the trading
    // class and v 3 the average cost.
    int v = in.integer();
    in.string(p.account);
    Contract& c = p.contract;
    c.con_id = in.long_integer();
    in.string(c.symbol);
    in.string(c.sec_type);
    in.string(c.last_trade_date);
    c.strike = in.number();
    in.string(c.right);
    in.string(c.multiplier);
    in.string(c.exchange);
    in.string(c.currency);
    in.string(c.local_symbol);
    if (v >= 2) in.string(c.trading_class);
    p.position = in.decimal();
    if (v >= 3) p.avg_cost = in.number();
    return out;
}

}  // namespace tws::detail
