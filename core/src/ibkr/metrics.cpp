/*
 * Gathers one account's account-summary rows into metrics and overlays P&L figures on them. add()
 * keeps one number per tag, and a "BASE" row takes precedence over per-currency rows. metrics()
 * reads a fixed set of tags into optional fields. metrics_with_pnl() replaces the P&L fields of a
 * summary, or of empty metrics when there is no summary.
 */
#include "metrics.hpp"

#include "texts.hpp"

namespace kestrel::ibkr {

const char* const kSummaryGroup = "All";
const char* const kSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,SMA,"
    "InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
    "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
    "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
    "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

// Example for one tag: a USD 100 row records 100, then a BASE 150 row overwrites it and marks it
// from_base. A later EUR 80 row then returns early, so 150 stays. Rows for other accounts and
// values that do not parse as decimals are dropped without a record.
void SummaryCollector::add(const SummaryRow& row) {
    if (row.account != account_id_) return;
    auto value = parse_decimal(row.value);
    if (!value) return;
    const bool from_base = row.currency == "BASE";
    for (Recorded& r : recorded_) {
        if (r.tag != row.tag) continue;
        if (r.from_base && !from_base) return;
        r.value = *value;
        r.from_base = from_base;
        return;
    }
    recorded_.push_back({row.tag, *value, from_base});
}

std::optional<double> SummaryCollector::value_of(std::string_view tag) const {
    for (const Recorded& r : recorded_) {
        if (r.tag == tag) return r.value;
    }
    return std::nullopt;
}

// Each field is empty when its tag never arrived, so the result can be partly filled.
std::optional<AccountMetrics> SummaryCollector::metrics() const {
    if (recorded_.empty()) return std::nullopt;
    AccountMetrics m;
    m.availableFunds = value_of("AvailableFunds");
    m.openPl = value_of("UnrealizedPnL");
    m.equity = value_of("EquityWithLoanValue");
    m.initialMargin = value_of("InitMarginReq");
    m.maintenanceMargin = value_of("MaintMarginReq");
    m.netLiquidation = value_of("NetLiquidation");
    m.cashWithoutLoan = value_of("TotalCashValue");
    m.stockBuyingPower = value_of("BuyingPower");
    m.dayClosedPl = value_of("RealizedPnL");
    return m;
}

// The P&L update is authoritative for its three figures, even when they are empty. The exception
// is realized P&L: when absent it becomes 0.0 rather than staying unknown. settledFunds and
// dayOpenPl are cleared whatever the summary held.
AccountMetrics metrics_with_pnl(std::optional<AccountMetrics> summary, const PnlFigures& pnl) {
    AccountMetrics m = summary.value_or(AccountMetrics{});
    m.openPl = pnl.unrealized;
    m.settledFunds.reset();
    m.dayClosedPl = pnl.realized.value_or(0.0);
    m.dayNetPl = pnl.daily;
    m.dayOpenPl.reset();
    return m;
}

}  // namespace kestrel::ibkr
