#include "encode.hpp"

#include <fmt/format.h>

#include <cmath>

#include "versions.hpp"

namespace kestrel::sim::tws::out {
namespace {

// From version 153 TWS writes the non-ASCII characters of error texts and long names as
// backslash-u escapes of their UTF-16 units. Bytes that are not UTF-8 go out as they are.
std::string escaped_from_153(int v, std::string_view text) {
    if (v < ver::kUnicodeEscapes) return std::string(text);
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (length == 1 || i + length > text.size()) {
            out.push_back(text[i++]);
            continue;
        }
        unsigned cp = lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
        } else {
            out += fmt::format("\\u{:04x}", cp);
        }
        i += length;
    }
    return out;
}

// Message ids TWS sends.
enum In : int {
    kTickPrice = 1,
    kTickSize = 2,
    kOrderStatus = 3,
    kError = 4,
    kOpenOrder = 5,
    kNextValidId = 9,
    kContractData = 10,
    kExecutionData = 11,
    kManagedAccounts = 15,
    kCurrentTime = 49,
    kContractDataEnd = 52,
    kOpenOrderEnd = 53,
    kExecutionDataEnd = 55,
    kTickSnapshotEnd = 57,
    kMarketDataType = 58,
    kCommissionReport = 59,
    kPosition = 61,
    kPositionEnd = 62,
    kAccountSummary = 63,
    kAccountSummaryEnd = 64,
    kSymbolSamples = 79,
    kTickReqParams = 81,
    kPnl = 94,
};

std::string trading_class(const Symbol& s) {
    return s.primary_exchange == "NASDAQ" ? "NMS" : s.symbol;
}

// Before fractional sizes, market-data sizes went out as whole numbers.
Message& market_size(Message& m, int v, double size) {
    if (v < ver::kFractionalSizeSupport) return m.integer(std::llround(size));
    return m.size(size);
}

// Perm ids became 64-bit at 191; an older connection sees the low 31 bits, as a 32-bit TWS
// would have numbered it.
std::int64_t perm(int v, std::int64_t id) { return v >= ver::kPermIdAsLong ? id : id & 0x7fffffff; }

}  // namespace

std::string handshake_reply(int version, std::string_view connection_time) {
    std::string payload = std::to_string(version);
    payload.push_back('\0');
    payload.append(connection_time);
    payload.push_back('\0');
    return frame_payload(payload);
}

Message next_valid_id(std::int64_t order_id) {
    Message m(kNextValidId);
    m.integer(1).integer(order_id);
    return m;
}

Message managed_accounts(std::string_view comma_separated) {
    Message m(kManagedAccounts);
    m.integer(1).text(comma_separated);
    return m;
}

Message error(int v, std::int64_t id, int code, std::string_view text) {
    Message m(kError);
    m.integer(2).integer(id).integer(code).text(escaped_from_153(v, text));
    if (v >= ver::kAdvancedOrderReject) m.text("");  // advanced order reject JSON
    return m;
}

Message current_time(std::int64_t epoch_seconds) {
    Message m(kCurrentTime);
    m.integer(1).integer(epoch_seconds);
    return m;
}

Message order_status(int v, const Order& o) {
    Message m(kOrderStatus);
    m.integer(o.id).text(o.status).size(o.filled).size(o.remaining()).number(o.avg_fill_price);
    m.integer(perm(v, o.perm_id))
        .integer(o.parent_id)
        .number(o.last_fill_price)
        .integer(o.client_id);
    m.text("").number(0);  // why held, market cap price
    return m;
}

Message open_order(int v, const Order& o, const Symbol& s) {
    Message m(kOpenOrder);
    m.integer(o.id);
    // contract
    m.integer(s.con_id).text(s.symbol).text("STK").text("").number(0).text("").text("");
    m.text("SMART").text(s.currency).text(s.symbol).text(trading_class(s));
    // order
    m.text(o.action).size(o.quantity).text(o.type).number(o.lmt_price).number(o.aux_price);
    m.text(o.tif).text("").text(o.account);
    m.text(v >= ver::kNoDefaultOpenClose ? "" : "O");  // open/close
    m.integer(0).text(o.order_ref).integer(o.client_id).integer(perm(v, o.perm_id));
    m.flag(o.outside_rth).flag(false).number(0).text("");  // hidden, discretionary, good after
    m.text("");                                            // shares allocation
    m.text("").text("").text("");                          // FA group, method, percentage
    if (v < ver::kFaProfileDesupport) m.text("");          // FA profile
    m.text("").text("").text("");                          // model code, good till, rule 80A
    m.unset_double().text("");                             // percent offset, settling firm
    m.integer(0).text("").integer(-1);                     // short sale slot, location, exempt
    m.integer(0);                                          // auction strategy
    m.unset_double().unset_double().unset_double();        // starting, stock ref price, delta
    m.unset_double().unset_double();                       // stock range lower, upper
    m.unset_int().flag(false).flag(false).flag(false);     // display size, block, sweep, AON
    m.unset_int().integer(3);                              // min qty, OCA type
    m.flag(false).flag(false).unset_double();              // e-trade, firm quote, NBBO cap
    m.integer(o.parent_id).integer(0);                     // parent, trigger method
    // volatility: "None" is a delta-neutral order type, so its eight fields follow
    m.unset_double().integer(0).text("None").unset_double();
    m.integer(0).text("").text("").text("");
    m.text("").flag(false).integer(0).text("");
    m.flag(false).integer(0);                  // continuous update, ref price type
    m.unset_double().unset_double();           // trail stop price, trailing percent
    m.unset_double().unset_int();              // basis points, type
    m.text("").integer(0).integer(0);          // combo legs
    m.integer(0);                              // smart combo routing params
    m.unset_int().unset_int().unset_double();  // scale init, subs, increment
    m.text("");                                // hedge type
    m.flag(false);                             // opt out smart routing
    m.text("").text("IB");                     // clearing account, intent
    m.flag(false);                             // not held
    m.flag(false);                             // delta-neutral contract
    m.text("");                                // algo strategy
    m.flag(false);                             // solicited
    // what-if and order state
    m.flag(false).text(o.status);
    for (int i = 0; i < 9; ++i) m.unset_double();  // margins before, change, after
    m.unset_double().unset_double().unset_double().text("").text("");
    m.flag(false).flag(false);                                    // randomize size, price
    m.integer(0);                                                 // conditions
    m.text("None").unset_double().unset_double().unset_double();  // adjusted order
    m.unset_double().unset_double().unset_double().integer(0);
    m.text("").text("").text("");           // soft dollar tier
    m.unset_double();                       // cash quantity
    m.flag(false).flag(false).flag(false);  // auto price for hedge, OMS container, D-peg
    m.flag(false);                          // price management algo (151)
    if (v >= ver::kDuration) m.unset_int();
    if (v >= ver::kPostToAts) m.unset_int();
    if (v >= ver::kAutoCancelParent) m.flag(false);
    if (v >= ver::kPegBestPegMidOffsets) {
        m.unset_int().unset_int().unset_double().unset_double().unset_double();
    }
    if (v >= ver::kCustomerAccount) m.text("");
    if (v >= ver::kProfessionalCustomer) m.flag(false);
    if (v >= ver::kBondAccruedInterest) m.text("");
    if (v >= ver::kIncludeOvernight) m.flag(false);
    if (v >= ver::kCmeTaggingFieldsInOpenOrder) m.text("").unset_int();
    return m;
}

Message open_order_end() {
    Message m(kOpenOrderEnd);
    m.integer(1);
    return m;
}

Message execution(int v, std::int64_t req_id, const Execution& x, const Symbol& s) {
    Message m(kExecutionData);
    m.integer(req_id).integer(x.order_id);
    m.integer(s.con_id).text(s.symbol).text("STK").text("").number(0).text("").text("");
    m.text("ISLAND").text(s.currency).text(s.symbol).text(trading_class(s));
    m.text(x.exec_id).text(x.time).text(x.account).text("ISLAND").text(x.side);
    m.size(x.shares).number(x.price).integer(perm(v, x.perm_id)).integer(x.client_id).integer(0);
    m.size(x.cum_qty).number(x.avg_price).text(x.order_ref);
    m.text("").number(0);  // EV rule, multiplier
    m.text("");            // model code
    m.integer(2);          // last liquidity: removed
    if (v >= ver::kPendingPriceRevision) m.flag(false);
    return m;
}

Message execution_end(std::int64_t req_id) {
    Message m(kExecutionDataEnd);
    m.integer(1).integer(req_id);
    return m;
}

Message commission_report(const Execution& x) {
    Message m(kCommissionReport);
    m.integer(1).text(x.exec_id).number(x.commission).text("USD");
    m.unset_double().unset_double().text("");  // realized P&L, yield, yield redemption date
    return m;
}

Message position(const Position& p, const Symbol& s) {
    Message m(kPosition);
    m.integer(3).text(p.account);
    m.integer(s.con_id).text(s.symbol).text("STK").text("").number(0).text("").text("");
    m.text(s.primary_exchange).text(s.currency).text(s.symbol).text(trading_class(s));
    m.size(p.quantity).number(p.avg_cost);
    return m;
}

Message position_end() {
    Message m(kPositionEnd);
    m.integer(1);
    return m;
}

Message account_summary(std::int64_t req_id, std::string_view account, const SummaryRow& row) {
    Message m(kAccountSummary);
    m.integer(1).integer(req_id).text(account).text(row.tag).text(row.value).text(row.currency);
    return m;
}

Message account_summary_end(std::int64_t req_id) {
    Message m(kAccountSummaryEnd);
    m.integer(1).integer(req_id);
    return m;
}

Message pnl(std::int64_t req_id, std::optional<double> daily, double unrealized, double realized) {
    Message m(kPnl);
    m.integer(req_id);
    if (daily) {
        m.number(*daily);
    } else {
        m.unset_double();
    }
    m.number(unrealized).number(realized);
    return m;
}

Message contract_data(int v, std::int64_t req_id, const Symbol& s, std::string_view today) {
    Message m(kContractData);
    if (v < ver::kSizeRules) m.integer(8);
    m.integer(req_id).text(s.symbol).text("STK").text("");
    if (v >= ver::kLastTradeDate) m.text("");
    m.number(0).text("").text("SMART").text(s.currency).text(s.symbol);
    m.text(trading_class(s)).text(trading_class(s));  // market name, trading class
    m.integer(s.con_id).number(s.min_tick);
    if (v < ver::kSizeRules) m.integer(1);  // market-data size multiplier
    m.text("");                             // multiplier
    m.text(
        "ACTIVETIM,AD,ADJUST,ALERT,ALLOC,AVGCOST,BASKET,DAY,GTC,IOC,LIT,LMT,MIT,MKT,MOC,"
        "NONALGO,OCA,REL,STP,STPLMT,TRAIL,WHATIF");
    m.text("SMART,AMEX,NYSE,ARCA,BATS,ISLAND,IEX," + s.primary_exchange);
    m.integer(1).integer(0);  // price magnifier, underlying
    m.text(escaped_from_153(v, s.long_name)).text(s.primary_exchange).text("");
    m.text(s.industry).text(s.category).text("").text("US/Eastern");
    std::string day(today);
    m.text(day + ":0400-" + day + ":2000").text(day + ":0930-" + day + ":1600");
    m.text("").number(0);                                // EV rule, multiplier
    m.integer(0);                                        // security ids
    m.integer(1).text("").text("").text("26").text("");  // agg group .. real expiration
    if (v >= ver::kStockType) m.text("COMMON");
    if (v == ver::kFractionalSizeSupport) m.size(0.0001);
    if (v >= ver::kSizeRules) m.size(0.0001).size(0.0001).size(100);
    if (v >= ver::kIneligibilityReasons) m.integer(0);
    return m;
}

Message contract_data_end(std::int64_t req_id) {
    Message m(kContractDataEnd);
    m.integer(1).integer(req_id);
    return m;
}

Message symbol_samples(int v, std::int64_t req_id, const std::vector<const Symbol*>& found) {
    Message m(kSymbolSamples);
    m.integer(req_id).integer(static_cast<std::int64_t>(found.size()));
    for (const Symbol* s : found) {
        m.integer(s->con_id).text(s->symbol).text("STK").text(s->primary_exchange);
        m.text(s->currency).integer(3).text("CFD").text("OPT").text("WAR");
        if (v >= ver::kBondIssuerId) m.text(s->long_name).text("");
    }
    return m;
}

Message tick_price(int v, std::int64_t req_id, int tick_type, double price, double size) {
    Message m(kTickPrice);
    m.integer(6).integer(req_id).integer(tick_type).number(price);
    market_size(m, v, size).integer(0);  // attributes
    return m;
}

Message tick_size(int v, std::int64_t req_id, int tick_type, double size) {
    Message m(kTickSize);
    m.integer(6).integer(req_id).integer(tick_type);
    market_size(m, v, size);
    return m;
}

Message market_data_type(std::int64_t req_id, int type) {
    Message m(kMarketDataType);
    m.integer(1).integer(req_id).integer(type);
    return m;
}

Message tick_req_params(std::int64_t req_id, double min_tick) {
    Message m(kTickReqParams);
    m.integer(req_id).number(min_tick).text("9c0001").integer(3);  // BBO exchange, permissions
    return m;
}

Message tick_snapshot_end(std::int64_t req_id) {
    Message m(kTickSnapshotEnd);
    m.integer(1).integer(req_id);
    return m;
}

}  // namespace kestrel::sim::tws::out
