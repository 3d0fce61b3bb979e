#pragma once

// Decoded TWS API records. Unset numbers that TWS sends as sentinels (1.7976931348623157E308,
// 2147483647) are std::nullopt here, never the sentinel; quantities are doubles because TWS
// sends them as decimal text that can be fractional.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tws {

inline constexpr double kUnsetDouble = 1.7976931348623157E308;
inline constexpr int kUnsetInteger = 2147483647;
inline constexpr std::int64_t kUnsetLong = 9223372036854775807LL;

using TagValues = std::vector<std::pair<std::string, std::string>>;

struct ComboLeg {
    std::int64_t con_id = 0;
    int ratio = 0;
    std::string action;
    std::string exchange;
    int open_close = 0;
    int short_sale_slot = 0;
    std::string designated_location;
    int exempt_code = -1;
};

struct DeltaNeutralContract {
    std::int64_t con_id = 0;
    double delta = 0.0;
    double price = 0.0;
};

struct Contract {
    std::int64_t con_id = 0;
    std::string symbol;
    std::string sec_type;         // "STK", "OPT", "FUT", ...
    std::string last_trade_date;  // lastTradeDateOrContractMonth
    double strike = 0.0;
    std::string right;
    std::string multiplier;
    std::string exchange;
    std::string primary_exchange;
    std::string currency;
    std::string local_symbol;
    std::string trading_class;
    bool include_expired = false;
    std::string sec_id_type;
    std::string sec_id;
    std::string description;  // from symbol samples (and contract data at newer versions)
    std::string issuer_id;
    std::string combo_legs_description;
    std::vector<ComboLeg> combo_legs;
    std::optional<DeltaNeutralContract> delta_neutral;
};

// The attributes of an order the client sends and decodes. A default Order is what a new
// order gets: fields not set by the caller go out as TWS's "unset" or empty values.
struct Order {
    int order_id = 0;
    int client_id = 0;
    std::int64_t perm_id = 0;
    int parent_id = 0;
    std::string action;  // "BUY", "SELL", "SSHORT", "SLONG"
    double total_quantity = 0.0;
    std::string order_type;  // "MKT", "LMT", "STP", "STP LMT", ...
    std::optional<double> lmt_price;
    std::optional<double> aux_price;
    std::string tif;  // "DAY", "GTC", "IOC", "GTD", "OPG", "FOK", "DTC", "AUC"
    std::string oca_group;
    std::string account;
    std::string open_close;
    int origin = 0;
    std::string order_ref;
    bool transmit = true;
    bool outside_rth = false;
    bool hidden = false;
    std::string good_after_time;
    std::string good_till_date;
    std::string fa_group;
    std::string fa_method;
    std::string fa_percentage;
    std::string model_code;
    std::optional<double> cash_qty;
    std::optional<double> trail_stop_price;
    std::optional<double> trailing_percent;
    std::optional<double> filled_quantity;  // sent with open orders from fractional-size versions
    std::string algo_strategy;
    TagValues algo_params;
    std::string auto_cancel_date;
    std::string ref_futures_con_id;
    bool what_if = false;
    std::string submitter;
};

struct OrderState {
    std::string status;  // "PreSubmitted", "Submitted", "Filled", ...
    std::string init_margin_before;
    std::string maint_margin_before;
    std::string equity_with_loan_before;
    std::string init_margin_change;
    std::string maint_margin_change;
    std::string equity_with_loan_change;
    std::string init_margin_after;
    std::string maint_margin_after;
    std::string equity_with_loan_after;
    std::optional<double> commission;
    std::optional<double> min_commission;
    std::optional<double> max_commission;
    std::string commission_currency;
    std::string warning_text;
    std::string completed_time;
    std::string completed_status;
};

struct OpenOrder {
    Contract contract;
    Order order;
    OrderState state;
};

struct OrderStatus {
    int order_id = 0;
    std::string status;
    double filled = 0.0;
    double remaining = 0.0;
    double avg_fill_price = 0.0;
    std::int64_t perm_id = 0;
    int parent_id = 0;
    double last_fill_price = 0.0;
    int client_id = 0;
    std::string why_held;
    double mkt_cap_price = 0.0;
};

struct Execution {
    int req_id = -1;  // -1 for executions pushed without a request
    int order_id = 0;
    Contract contract;
    std::string exec_id;
    std::string time;
    std::string account;
    std::string exchange;
    std::string side;  // "BOT" or "SLD"
    double shares = 0.0;
    double price = 0.0;
    std::int64_t perm_id = 0;
    int client_id = 0;
    int liquidation = 0;
    double cum_qty = 0.0;
    double avg_price = 0.0;
    std::string order_ref;
    std::string ev_rule;
    double ev_multiplier = 0.0;
    std::string model_code;
    int last_liquidity = 0;
};

struct CommissionReport {
    std::string exec_id;
    double commission = 0.0;
    std::string currency;
    std::optional<double> realized_pnl;
    std::optional<double> yield;
    std::optional<int> yield_redemption_date;
};

// An error or informational message from TWS. `id` is -1 for connection-level notices, an
// order id for order notices, or the request id of the request it concerns.
struct Notice {
    int id = -1;
    int code = 0;
    std::string text;
    std::string advanced_json;  // advanced order reject text, empty when none
};

// Codes TWS uses for information that does not end a request (market data farm status,
// delayed data, order warnings). Every other code ends the request it names.
bool is_warning_code(int code);

struct AccountSummaryRow {
    std::string account;
    std::string tag;
    std::string value;  // as sent: may be empty or "N/A"
    std::string currency;
};

struct PositionRow {
    std::string account;
    Contract contract;
    double position = 0.0;
    double avg_cost = 0.0;
};

struct PnlUpdate {
    std::optional<double> daily_pnl;
    std::optional<double> unrealized_pnl;
    std::optional<double> realized_pnl;
};

struct ContractDescription {
    Contract contract;
    std::vector<std::string> derivative_sec_types;
};

struct ContractDetails {
    Contract contract;
    std::string market_name;
    double min_tick = 0.0;
    std::string order_types;
    std::string valid_exchanges;
    int price_magnifier = 0;
    int under_con_id = 0;
    std::string long_name;
    std::string contract_month;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::string time_zone_id;
    std::string trading_hours;  // as sent: entries separated by ';'
    std::string liquid_hours;
    std::string ev_rule;
    double ev_multiplier = 0.0;
    TagValues sec_id_list;
    int agg_group = 0;
    std::string under_symbol;
    std::string under_sec_type;
    std::string market_rule_ids;
    std::string real_expiration_date;
    std::string stock_type;
    double min_size = 0.0;
    double size_increment = 0.0;
    double suggested_size_increment = 0.0;

    // The trading-hours entries, in TWS order, empty ones left out.
    std::vector<std::string> trading_hours_entries() const;
};

struct TickPrice {
    int field = 0;  // 1 bid, 2 ask, 4 last, 6 high, 7 low, 9 close, 14 open, ...
    double price = 0.0;
    double size = 0.0;  // the size TWS sends with the price (bid/ask/last)
    bool can_auto_execute = false;
    bool past_limit = false;
    bool pre_open = false;
};

struct TickSize {
    int field = 0;  // 0 bid size, 3 ask size, 5 last size, 8 volume, ...
    double size = 0.0;
};

struct TickString {
    int field = 0;
    std::string value;
};

struct TickGeneric {
    int field = 0;
    double value = 0.0;
};

// 1 real-time, 2 frozen, 3 delayed, 4 delayed-frozen.
struct MarketDataType {
    int type = 0;
};

// The line's ticks so far are everything the client had received: TWS sends the ticks of one
// update back to back, so a reader that applies ticks only up to here never mixes two updates.
struct TicksDrained {};

// Everything a market-data subscription delivers.
using MarketData =
    std::variant<TickPrice, TickSize, TickString, TickGeneric, MarketDataType, TicksDrained>;

// Everything the client-wide order-update stream (and a cancel's answer stream) delivers.
using OrderUpdate = std::variant<OrderStatus, OpenOrder, Execution, CommissionReport, Notice>;

}  // namespace tws
