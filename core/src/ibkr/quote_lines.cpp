#include "quote_lines.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "kestrel/debug.hpp"
#include "quote_ticks.hpp"
#include "translate.hpp"
#include "tws_codes.hpp"

namespace kestrel::ibkr {

namespace {

// Live data refused for want of a subscription; delayed data may still be allowed.
constexpr int kNotSubscribed = 354;
constexpr int kDelayedMarketData = 3;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct QuoteLines::Shared {
    explicit Shared(Sender<BrokerEvent> events) : events(std::move(events)) {}
    Sender<BrokerEvent> events;
    // Asked once per session: TWS then sends delayed data wherever live data is not allowed.
    std::atomic<bool> delayed_requested{false};
};

namespace {

bool send_status(const Sender<BrokerEvent>& events, const std::string& symbol, bool delayed,
                 std::optional<std::string> unavailable) {
    return events.send(MarketDataStatusEvent{symbol, delayed, std::move(unavailable)});
}

// Why a line has no data, as the quote line says it.
std::string refusal_text(const tws::Notice& notice) {
    if (tws_code(notice.code) == TwsCode::CompetingSession) return "competing live session";
    return fmt::format("{}: {}", notice.code, escape_controls(notice.text));
}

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

}  // namespace

void read_quote_line(QuoteLine& line, const Sender<BrokerEvent>& events,
                     const std::function<bool(QuoteLine&)>& ask_delayed) {
    QuoteFolder folder(line.symbol);
    QuotePace pace;
    bool delayed = false;
    bool retried_delayed = false;
    bool refused = false;  // the line's last error is on screen until a tick comes again
    for (;;) {
        auto answers = line.reading();
        if (!answers) return;
        const auto due = pace.due(folder);
        auto read = due ? answers->next_for(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::max(*due - std::chrono::steady_clock::now(),
                                       std::chrono::steady_clock::duration::zero())))
                        : answers->next();
        if (auto* data = std::get_if<tws::MarketData>(&read)) {
            if (auto* tick = std::get_if<tws::TickPrice>(data)) {
                if (folder.fold(*tick)) {
                    pace.folded();
                    if (refused) {
                        refused = false;
                        if (!send_status(events, line.symbol, delayed, std::nullopt)) return;
                    }
                    if (is_delayed_tick(tick->field) && !delayed) {
                        delayed = true;
                        if (!send_status(events, line.symbol, true, std::nullopt)) return;
                    }
                }
            } else if (std::holds_alternative<tws::TicksDrained>(*data)) {
                pace.drained();
            } else if (auto* type = std::get_if<tws::MarketDataType>(data)) {
                const bool now_delayed = type->type >= kDelayedMarketData;
                if (now_delayed != delayed) {
                    delayed = now_delayed;
                    if (!send_status(events, line.symbol, delayed, std::nullopt)) return;
                }
            }
        } else if (auto* notice = std::get_if<tws::Notice>(&read)) {
            if (tws::is_warning_code(notice->code)) continue;
            // Live data refused: ask for delayed data and open the line again, once; a second
            // refusal means no data is allowed at all.
            if (notice->code == kNotSubscribed && !retried_delayed) {
                retried_delayed = true;
                if (ask_delayed(line)) continue;
            }
            warn_line("[ibkr] {}: no market data ({}: {})", line.symbol, notice->code,
                      escape_controls(notice->text));
            // The client cancelled the line at TWS; the last quote stays, marked with the
            // reason, until the line is asked for again (a restore, or the symbol selected).
            refused = true;
            line.failed = true;
            if (!send_status(events, line.symbol, false, refusal_text(*notice))) return;
            if (!line.wait_replaced(answers)) return;
            continue;
        } else if (std::holds_alternative<tws::Closed>(read) && !line.replaced(answers)) {
            return;
        }
        const auto now_due = pace.due(folder);
        if (now_due && std::chrono::steady_clock::now() >= *now_due) {
            pace.sent();
            if (!events.send(PriceUpdateEvent{folder.take(now_ms())})) return;
        }
    }
}

namespace {

// Asks TWS for delayed data (once per session) and opens the line again.
bool reopen_delayed(QuoteLine& line, QuoteLines::Shared& shared,
                    const std::weak_ptr<tws::Client>& weak) {
    auto client = weak.lock();
    if (!client) return false;
    warn_line("[ibkr] {}: live market data refused, asking for delayed data", line.symbol);
    if (!shared.delayed_requested.exchange(true) &&
        !client->req_market_data_type(kDelayedMarketData)) {
        return false;
    }
    auto again = client->req_market_data(stock_contract(line.symbol));
    return again && line.replace(std::move(*again));
}

}  // namespace

void QuoteLines::open_locked(const std::string& symbol,
                             const std::shared_ptr<tws::Client>& client) {
    auto answers = client->req_market_data(stock_contract(symbol));
    if (!answers) {
        warn_line("[ibkr] market data for {} failed: {}", symbol, answers.error().text);
        (void)shared_->events.send(MarketDataStatusEvent{
            symbol, false, fmt::format("{}: {}", answers.error().code, answers.error().text)});
        return;
    }
    auto line = std::make_shared<QuoteLine>(symbol);
    line->replace(std::move(*answers));
    try {
        std::thread([line, shared = shared_, weak = std::weak_ptr<tws::Client>(client)] {
            read_quote_line(*line, shared->events,
                            [&](QuoteLine& l) { return reopen_delayed(l, *shared, weak); });
        }).detach();
    } catch (const std::system_error& e) {
        warn_line("[ibkr] market data for {}: no reader thread: {}", symbol, e.what());
        line->cancel();
        return;
    }
    lines_.emplace(symbol, std::move(line));
}

Result<void> QuoteLines::subscribe(const std::vector<std::string>& symbols,
                                   const std::shared_ptr<tws::Client>& client) {
    std::lock_guard lock(mutex_);
    wanted_ = symbols;
    if (!shared_) return {};
    for (auto it = lines_.begin(); it != lines_.end();) {
        if (std::find(symbols.begin(), symbols.end(), it->first) == symbols.end()) {
            it->second->cancel();
            it = lines_.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::string& symbol : symbols) {
        if (symbol.empty()) continue;
        auto held = lines_.find(symbol);
        if (held == lines_.end()) {
            open_locked(symbol, client);
        } else if (held->second->failed) {
            ask_again(*held->second, client);
        }
    }
    return {};
}

void QuoteLines::attach(Sender<BrokerEvent> events, const std::shared_ptr<tws::Client>& client) {
    std::vector<std::string> wanted;
    {
        std::lock_guard lock(mutex_);
        shared_ = std::make_shared<Shared>(std::move(events));
        wanted = wanted_;
    }
    if (!wanted.empty()) (void)subscribe(wanted, client);
}

void QuoteLines::ask_again(QuoteLine& line, const std::shared_ptr<tws::Client>& client) {
    auto again = client->req_market_data(stock_contract(line.symbol));
    if (!again) {
        warn_line("[ibkr] market data for {} not asked again: {}", line.symbol, again.error().text);
        return;
    }
    line.failed = false;
    line.replace(std::move(*again));
}

void QuoteLines::renew(const std::shared_ptr<tws::Client>& client) {
    std::lock_guard lock(mutex_);
    for (auto& [symbol, line] : lines_) ask_again(*line, client);
}

void QuoteLines::close() {
    std::lock_guard lock(mutex_);
    for (auto& [symbol, line] : lines_) line->cancel();
    lines_.clear();
    wanted_.clear();
    shared_.reset();
}

std::vector<std::string> QuoteLines::held() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> symbols;
    for (const auto& [symbol, line] : lines_) symbols.push_back(symbol);
    return symbols;
}

}  // namespace kestrel::ibkr
