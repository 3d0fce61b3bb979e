#pragma once

// The account summary, asked for once per session: TWS sends every row, its end marker, then
// the rows that change for as long as the request stays open. Asking again on every P&L update
// would cost two messages each and soon break TWS's pacing limit.

#include <chrono>
#include <optional>
#include <string>

#include "metrics.hpp"
#include "tws/client.hpp"

namespace kestrel::ibkr {

class SummaryFeed {
  public:
    explicit SummaryFeed(std::string account_id) : collected_(std::move(account_id)) {}

    // Asks TWS for the summary and reads its rows up to the end marker (or the time-out).
    void open(tws::Client& client);
    // Takes the rows that came since, without waiting; asks again, without waiting for the
    // answer, when TWS ended the request, at most once per kSummaryRetry.
    void catch_up(tws::Client& client);
    std::optional<AccountMetrics> metrics() const { return collected_.metrics(); }

  private:
    std::optional<tws::Subscription<tws::AccountSummaryRow>> ask(tws::Client& client);
    void take(const tws::AccountSummaryRow& row);

    std::optional<tws::Subscription<tws::AccountSummaryRow>> rows_;
    std::chrono::steady_clock::time_point opened_at_{};
    SummaryCollector collected_;
};

inline constexpr std::chrono::seconds kSummaryRetry{10};

}  // namespace kestrel::ibkr
