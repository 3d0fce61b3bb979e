#pragma once

// Market-data ticks folded into quotes: which tick fields carry which price, and when the ticks
// folded so far make a quote worth showing.

#include <chrono>
#include <optional>
#include <string>

#include "kestrel/types.hpp"
#include "tws/records.hpp"

namespace kestrel::ibkr {

// The quote events of one symbol are at least this far apart; a new line's first quote waits at
// most this long for its second side.
inline constexpr std::chrono::milliseconds kQuoteInterval{50};

class QuoteFolder {
  public:
    explicit QuoteFolder(std::string symbol) { pending_.symbol = std::move(symbol); }

    // Folds one tick in; true when it changed the quote. Delayed ticks (66 bid, 67 ask, 68 last,
    // 75 close) count as their live counterparts. The close stands in for the last price until a
    // trade prints.
    bool fold(const tws::TickPrice& tick);
    bool has_pending() const { return dirty_; }
    // Whether the pending quote has both a bid and an ask (before the first take: ever seen).
    bool has_both_sides() const { return pending_.bid && pending_.ask; }
    // The changed values since the previous take (absent values are unchanged), stamped `now_ms`.
    PriceQuote take(int64_t now_ms);

  private:
    PriceQuote pending_;
    bool dirty_ = false;
    bool trade_seen_ = false;
};

// Whether a tick field is one of the delayed-data fields.
bool is_delayed_tick(int field);

// When the ticks folded so far may go out: ticks are shown only where the client had drained
// what it received (so the ticks of one update go together), at most one quote per interval,
// and a new line's first quote once both sides are known or the interval is over.
class QuotePace {
  public:
    using Clock = std::chrono::steady_clock;

    void folded() { whole_ = false; }
    void drained() { whole_ = true; }
    // The time the pending ticks are due, or nothing while an update is still coming in.
    std::optional<Clock::time_point> due(const QuoteFolder& folder) const {
        if (!folder.has_pending() || !whole_) return std::nullopt;
        if (first_) return folder.has_both_sides() ? opened_ : opened_ + kQuoteInterval;
        return last_sent_ + kQuoteInterval;
    }
    void sent() {
        first_ = false;
        last_sent_ = Clock::now();
    }

  private:
    Clock::time_point opened_ = Clock::now();
    Clock::time_point last_sent_;
    bool first_ = true;
    bool whole_ = false;
};

}  // namespace kestrel::ibkr
