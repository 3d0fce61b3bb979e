#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The records of the simulated broker: what TWS knows about accounts, contracts and orders.
namespace kestrel::sim::tws {

struct Symbol {
    std::string symbol;
    std::int64_t con_id = 0;
    std::string long_name;  // also the description in symbol searches
    std::string primary_exchange = "NASDAQ";
    std::string currency = "USD";
    std::string industry;
    std::string category;
    double price = 100.0;  // starting last price
    double spread = 0.02;  // ask minus bid
    double min_tick = 0.01;
    // Quote, moved by the market.
    double bid = 0, ask = 0, last = 0, close = 0;
    double bid_size = 300, ask_size = 200, last_size = 100;
};

struct Position {
    std::string account;
    std::string symbol;
    double quantity = 0;  // negative when short; fractions allowed
    double avg_cost = 0;
};

struct Order {
    std::int64_t id = 0;
    int client_id = 0;
    std::int64_t perm_id = 0;
    std::string account;
    std::string symbol;
    std::string action = "BUY";  // BUY, SELL, SSHORT
    double quantity = 0;
    std::string type = "LMT";  // MKT, LMT, STP, ...
    double lmt_price = 0;      // 0 for orders without one, as TWS reports market orders
    double aux_price = 0;
    std::string tif = "DAY";
    std::string order_ref;
    bool outside_rth = false;
    std::int64_t parent_id = 0;
    std::string status = "Submitted";
    double filled = 0;
    double avg_fill_price = 0;
    double last_fill_price = 0;
    bool reports_status = true;  // false: snapshots carry only the open order, no order status

    double remaining() const { return quantity - filled; }
    bool working() const {
        return status != "Filled" && status != "Cancelled" && status != "ApiCancelled" &&
               status != "Inactive";
    }
    bool buys() const { return action == "BUY"; }
};

struct SummaryRow {
    std::string tag;
    std::string value;  // as TWS sends it: may be empty or "N/A"
    std::string currency;
};

struct Account {
    std::string id;
    std::vector<SummaryRow> summary;  // the account-summary tags
    std::vector<SummaryRow> ledger;   // $LEDGER rows, several per currency, BASE included
    double daily_pnl = 0;             // at start-up
    double realized_pnl = 0;          // at start-up
};

struct Execution {
    std::string exec_id;
    std::int64_t order_id = 0;
    int client_id = 0;
    std::int64_t perm_id = 0;
    std::string account;
    std::string symbol;
    std::string side;  // BOT or SLD
    double shares = 0;
    double price = 0;
    double cum_qty = 0;
    double avg_price = 0;
    std::string time;  // yyyymmdd hh:mm:ss and the zone
    double commission = 0;
    std::string order_ref;
};

}  // namespace kestrel::sim::tws
