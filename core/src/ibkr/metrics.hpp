#pragma once

// Account-summary rows to account metrics.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/types.hpp"

namespace kestrel::ibkr {

// The 30 tags of the account-summary request, comma-joined, group "All".
extern const char* const kSummaryGroup;
extern const char* const kSummaryTags;

struct SummaryRow {
    std::string account;
    std::string tag;
    std::string value;
    std::string currency;
};

// Collects one account's rows. Ledger tags repeat once per currency; the "BASE" row is the
// account's own total, so it wins over the per-currency rows whatever order they come in; without
// one the last row wins.
class SummaryCollector {
  public:
    explicit SummaryCollector(std::string account_id) : account_id_(std::move(account_id)) {}

    void add(const SummaryRow& row);
    // Nothing when no row of the account carried a number.
    std::optional<AccountMetrics> metrics() const;

  private:
    struct Recorded {
        std::string tag;
        double value;
        bool from_base;
    };
    std::optional<double> value_of(std::string_view tag) const;

    std::string account_id_;
    std::vector<Recorded> recorded_;
};

// The metrics the P&L thread sends: the summary's, with the P&L update's figures on top.
struct PnlFigures {
    std::optional<double> daily;
    std::optional<double> unrealized;
    std::optional<double> realized;
};
AccountMetrics metrics_with_pnl(std::optional<AccountMetrics> summary, const PnlFigures& pnl);

}  // namespace kestrel::ibkr
