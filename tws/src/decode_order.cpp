// Order messages: open order (the long one), order status, execution details, commission.

#include "decode_parts.hpp"
#include "versions.hpp"

namespace tws::detail {
namespace {

bool is_peg_bench(std::string_view order_type) {
    return order_type == "PEG BENCH" || order_type == "PEGBENCH";
}

// One order condition: its type decides how many fields follow.
void skip_condition(FieldReader& in) {
    int type = in.integer();
    in.skip();  // conjunction "a" / "o"
    switch (type) {
        case 1:  // price: operator, contract, trigger method
            in.skip(5);
            break;
        case 3:  // time: operator
        case 4:  // margin: operator
            in.skip(2);
            break;
        case 5:  // execution: sec type, exchange, symbol
            in.skip(3);
            break;
        case 6:  // volume: operator, contract
        case 7:  // percent change: operator, contract
            in.skip(4);
            break;
        default:
            throw FieldError{"unknown order condition type", {}};
    }
}

class OpenOrderDecoder {
  public:
    OpenOrderDecoder(FieldReader& in, int server_version, OpenOrder& out)
        : in_(in), sv_(server_version), c_(out.contract), o_(out.order), s_(out.state) {
        v_ = sv_ < version::kOrderContainer ? in_.integer() : sv_;
    }

    void run() {
        o_.order_id = in_.integer();
        contract();
        main_fields();
        volatility();
        o_.trail_stop_price = in_.optional_number();
        if (v_ >= 30) o_.trailing_percent = in_.optional_number();
        in_.skip(2);  // basis points, basis points type
        combo_legs();
        if (v_ >= 26) skip_tag_values();  // smart combo routing params
        scale();
        if (v_ >= 24 && !in_.text().empty()) in_.skip();  // hedge type, hedge param
        if (v_ >= 25) in_.skip();                         // opt out smart routing
        in_.skip(2);                                      // clearing account, intent
        if (v_ >= 22) in_.skip();                         // not held
        delta_neutral_contract();
        algo();
        if (v_ >= 33) in_.skip();  // solicited
        what_if_and_state();
        if (v_ >= 34) in_.skip(2);  // randomize size, price
        pegged_and_conditions();
        newer_fields();
    }

  private:
    void contract() {
        c_.con_id = in_.long_integer();
        in_.string(c_.symbol);
        in_.string(c_.sec_type);
        in_.string(c_.last_trade_date);
        c_.strike = in_.number();
        in_.string(c_.right);
        if (v_ >= 32) in_.string(c_.multiplier);
        in_.string(c_.exchange);
        in_.string(c_.currency);
        in_.string(c_.local_symbol);
        if (v_ >= 32) in_.string(c_.trading_class);
    }

    void main_fields() {
        in_.string(o_.action);
        o_.total_quantity = in_.decimal();
        in_.string(o_.order_type);
        o_.lmt_price = in_.optional_number();
        o_.aux_price = in_.optional_number();
        in_.string(o_.tif);
        in_.string(o_.oca_group);
        in_.string(o_.account);
        in_.string(o_.open_close);
        o_.origin = in_.integer();
        in_.string(o_.order_ref);
        o_.client_id = in_.integer();
        o_.perm_id = in_.long_integer();
        o_.outside_rth = in_.boolean();
        o_.hidden = in_.boolean();
        in_.skip();  // discretionary amount
        in_.string(o_.good_after_time);
        in_.skip();  // shares allocation (deprecated)
        in_.string(o_.fa_group);
        in_.string(o_.fa_method);
        in_.string(o_.fa_percentage);
        if (sv_ < version::kFaProfileDesupport) in_.skip();  // fa profile
        if (sv_ >= version::kModelsSupport) in_.string(o_.model_code);
        in_.string(o_.good_till_date);
        in_.skip(3);               // rule 80A, percent offset, settling firm
        in_.skip(2);               // short sale slot, designated location
        if (v_ >= 23) in_.skip();  // exempt code
        in_.skip();                // auction strategy
        in_.skip(3);               // starting price, stock ref price, delta
        in_.skip(2);               // stock range lower, upper
        in_.skip(3);               // display size, block order, sweep to fill
        in_.skip(3);               // all or none, min qty, oca type
        in_.skip(3);               // e-trade only, firm quote only, nbbo price cap (deprecated)
        o_.parent_id = in_.integer();
        in_.skip();  // trigger method
    }

    // The delta-neutral order type is a value even when it reads "None": the delta-neutral
    // fields follow whenever it is not empty.
    void volatility() {
        in_.skip(2);  // volatility, volatility type
        bool delta_neutral = !in_.text().empty();
        in_.skip();                                  // delta-neutral aux price
        if (v_ >= 27 && delta_neutral) in_.skip(4);  // con id, settling firm, clearing acct/intent
        if (v_ >= 31 && delta_neutral) in_.skip(4);  // open close, short sale, slot, location
        in_.skip(2);                                 // continuous update, reference price type
    }

    void combo_legs() {
        in_.string(c_.combo_legs_description);
        if (v_ < 29) return;
        int legs = count();
        c_.combo_legs.reserve(static_cast<size_t>(legs));
        for (int i = 0; i < legs; ++i) {
            ComboLeg leg;
            leg.con_id = in_.long_integer();
            leg.ratio = in_.integer();
            in_.string(leg.action);
            in_.string(leg.exchange);
            leg.open_close = in_.integer();
            leg.short_sale_slot = in_.integer();
            in_.string(leg.designated_location);
            leg.exempt_code = in_.integer();
            c_.combo_legs.push_back(std::move(leg));
        }
        in_.skip(count());  // order combo leg prices
    }

    void scale() {
        in_.skip(2);  // init level size, subs level size (or num components, init level size)
        std::optional<double> price_increment = in_.optional_number();
        if (v_ >= 28 && price_increment && *price_increment > 0.0) in_.skip(7);
    }

    void delta_neutral_contract() {
        if (v_ < 20 || !in_.boolean()) return;
        DeltaNeutralContract dn;
        dn.con_id = in_.long_integer();
        dn.delta = in_.number();
        dn.price = in_.number();
        c_.delta_neutral = dn;
    }

    void algo() {
        if (v_ < 21) return;
        in_.string(o_.algo_strategy);
        if (o_.algo_strategy.empty()) return;
        int params = count();
        for (int i = 0; i < params; ++i) {
            std::string tag = in_.string();
            o_.algo_params.emplace_back(std::move(tag), in_.string());
        }
    }

    void what_if_and_state() {
        o_.what_if = in_.boolean();
        in_.string(s_.status);
        if (sv_ >= version::kWhatIfExtFields) {
            in_.string(s_.init_margin_before);
            in_.string(s_.maint_margin_before);
            in_.string(s_.equity_with_loan_before);
            in_.string(s_.init_margin_change);
            in_.string(s_.maint_margin_change);
            in_.string(s_.equity_with_loan_change);
        }
        in_.string(s_.init_margin_after);
        in_.string(s_.maint_margin_after);
        in_.string(s_.equity_with_loan_after);
        s_.commission = in_.optional_number();
        s_.min_commission = in_.optional_number();
        s_.max_commission = in_.optional_number();
        in_.string(s_.commission_currency);
        in_.string(s_.warning_text);
    }

    void pegged_and_conditions() {
        if (sv_ < version::kPeggedToBenchmark) return;
        if (is_peg_bench(o_.order_type)) in_.skip(5);
        int conditions = count();
        if (conditions > 0) {
            for (int i = 0; i < conditions; ++i) skip_condition(in_);
            in_.skip(2);  // conditions ignore RTH, conditions cancel order
        }
        // adjusted order type, trigger price, trail stop price, limit price offset, adjusted
        // stop price, adjusted stop limit price, adjusted trailing amount, trailing unit
        in_.skip(8);
    }

    void newer_fields() {
        if (sv_ >= version::kSoftDollarTier) in_.skip(3);
        if (sv_ >= version::kCashQty) o_.cash_qty = in_.optional_number();
        if (sv_ >= version::kAutoPriceForHedge) in_.skip();
        if (sv_ >= version::kOrderContainer) in_.skip();
        if (sv_ >= version::kDPegOrders) in_.skip();
        if (sv_ >= version::kPriceMgmtAlgo) in_.skip();
        if (sv_ >= version::kDuration) in_.skip();
        if (sv_ >= version::kPostToAts) in_.skip();
        if (sv_ >= version::kAutoCancelParent) in_.skip();
        if (sv_ >= version::kPegBestPegMidOffsets) in_.skip(5);
        if (sv_ >= version::kCustomerAccount) in_.skip();
        if (sv_ >= version::kProfessionalCustomer) in_.skip();
        if (sv_ >= version::kBondAccruedInterest) in_.skip();
        if (sv_ >= version::kIncludeOvernight) in_.skip();
        if (sv_ >= version::kCmeTaggingFieldsInOpenOrder) in_.skip(2);
    }

    void skip_tag_values() { in_.skip(2 * count()); }

    // A list length; a hostile one fails on the first missing field, and the cap keeps the
    // reserve above from asking for absurd memory first.
    int count() {
        int n = in_.integer();
        if (n < 0 || n > 100000) throw FieldError{"implausible list length", {}};
        return n;
    }

    FieldReader& in_;
    int sv_;
    int v_ = 0;
    Contract& c_;
    Order& o_;
    OrderState& s_;
};

}  // namespace

OpenOrder decode_open_order(FieldReader& in, int server_version) {
    OpenOrder out;
    OpenOrderDecoder(in, server_version, out).run();
    return out;
}

OrderStatus decode_order_status(FieldReader& in, int server_version) {
    OrderStatus s;
    if (server_version < version::kMarketCapPrice) in.skip();  // message version
    s.order_id = in.integer();
    in.string(s.status);
    s.filled = in.decimal();
    s.remaining = in.decimal();
    s.avg_fill_price = in.optional_number().value_or(0.0);
    s.perm_id = in.long_integer();
    s.parent_id = in.integer();
    s.last_fill_price = in.optional_number().value_or(0.0);
    s.client_id = in.integer();
    in.string(s.why_held);
    if (server_version >= version::kMarketCapPrice)
        s.mkt_cap_price = in.optional_number().value_or(0.0);
    return s;
}

Execution decode_execution(FieldReader& in, int server_version) {
    Execution e;
    int v = server_version < version::kLastLiquidity ? in.integer() : server_version;
    if (v >= 7) e.req_id = in.integer();
    e.order_id = in.integer();
    Contract& c = e.contract;
    c.con_id = in.long_integer();
    in.string(c.symbol);
    in.string(c.sec_type);
    in.string(c.last_trade_date);
    c.strike = in.number();
    in.string(c.right);
    if (v >= 9) in.string(c.multiplier);
    in.string(c.exchange);
    in.string(c.currency);
    in.string(c.local_symbol);
    if (v >= 10) in.string(c.trading_class);
    in.string(e.exec_id);
    in.string(e.time);
    in.string(e.account);
    in.string(e.exchange);
    in.string(e.side);
    e.shares = in.decimal();
    e.price = in.number();
    e.perm_id = in.long_integer();
    e.client_id = in.integer();
    e.liquidation = in.integer();
    if (v >= 6) {
        e.cum_qty = in.decimal();
        e.avg_price = in.number();
    }
    if (v >= 8) in.string(e.order_ref);
    if (v >= 9) {
        in.string(e.ev_rule);
        e.ev_multiplier = in.number();
    }
    if (server_version >= version::kModelsSupport) in.string(e.model_code);
    if (server_version >= version::kLastLiquidity) e.last_liquidity = in.integer();
    if (server_version >= version::kPendingPriceRevision) in.skip();
    return e;
}

CommissionReport decode_commission_report(FieldReader& in) {
    CommissionReport r;
    in.skip();  // message version
    in.string(r.exec_id);
    r.commission = in.number();
    in.string(r.currency);
    r.realized_pnl = in.optional_number();
    r.yield = in.optional_number();
    r.yield_redemption_date = in.optional_integer();
    return r;
}

}  // namespace tws::detail
