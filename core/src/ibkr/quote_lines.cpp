#include "quote_lines.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "kestrel/debug.hpp"
#include "quote_ticks.hpp"

namespace kestrel::ibkr {

namespace {

// Live data refused for want of a subscription; delayed data may still be allowed.
constexpr int kNotSubscribed = 354;
constexpr int kDelayedMarketData = 3;

tws::Contract quote_contract(const std::string& symbol) {
    tws::Contract contract;
    contract.symbol = symbol;
    contract.sec_type = "STK";
    contract.exchange = "SMART";
    contract.currency = "USD";
    return contract;
}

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

struct QuoteLines::Line {
    explicit Line(std::string symbol) : symbol(std::move(symbol)) {}
    const std::string symbol;
    std::mutex mutex;
    std::shared_ptr<tws::Subscription<tws::MarketData>> current;
    bool cancelled = false;

    // The subscription to read, or nothing once the line is cancelled.
    std::shared_ptr<tws::Subscription<tws::MarketData>> reading() {
        std::lock_guard lock(mutex);
        return cancelled ? nullptr : current;
    }
    // False when the line was cancelled meanwhile (the new subscription is cancelled too).
    bool replace(tws::Subscription<tws::MarketData> next) {
        std::lock_guard lock(mutex);
        if (cancelled) return false;
        current = std::make_shared<tws::Subscription<tws::MarketData>>(std::move(next));
        return true;
    }
    void cancel() {
        std::lock_guard lock(mutex);
        cancelled = true;
        if (current) current->cancel();
    }
};

namespace {

using Line = QuoteLines::Line;
using Shared = QuoteLines::Shared;

bool send_status(const Shared& shared, const std::string& symbol, bool delayed,
                 std::optional<std::string> unavailable) {
    return shared.events.send(MarketDataStatusEvent{symbol, delayed, std::move(unavailable)});
}

// Reads one line until it is cancelled, its connection ends or TWS refuses it for good.
void read_line(const std::shared_ptr<Line>& line, const std::shared_ptr<Shared>& shared,
               const std::weak_ptr<tws::Client>& client) {
    QuoteFolder folder(line->symbol);
    bool delayed = false;
    bool retried_delayed = false;
    auto last_sent = std::chrono::steady_clock::now() - kQuoteInterval;
    for (;;) {
        auto answers = line->reading();
        if (!answers) return;
        const auto due = last_sent + kQuoteInterval;
        auto read = folder.has_pending()
                        ? answers->next_for(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::max(due - std::chrono::steady_clock::now(),
                                       std::chrono::steady_clock::duration::zero())))
                        : answers->next();
        if (std::holds_alternative<tws::Closed>(read)) {
            if (!folder.has_pending()) return;
        } else if (auto* data = std::get_if<tws::MarketData>(&read)) {
            if (auto* tick = std::get_if<tws::TickPrice>(data)) {
                if (folder.fold(*tick) && is_delayed_tick(tick->field) && !delayed) {
                    delayed = true;
                    if (!send_status(*shared, line->symbol, true, std::nullopt)) return;
                }
            } else if (auto* type = std::get_if<tws::MarketDataType>(data)) {
                const bool now_delayed = type->type >= kDelayedMarketData;
                if (now_delayed != delayed) {
                    delayed = now_delayed;
                    if (!send_status(*shared, line->symbol, delayed, std::nullopt)) return;
                }
            }
        } else if (auto* notice = std::get_if<tws::Notice>(&read)) {
            if (tws::is_warning_code(notice->code)) continue;
            auto tws_client = client.lock();
            if (notice->code == kNotSubscribed && tws_client && !retried_delayed) {
                // Live data refused: ask for delayed data (once per session) and open the line
                // again; a second refusal means no data is allowed at all.
                retried_delayed = true;
                warn_line("[ibkr] {}: live market data refused, asking for delayed data",
                          line->symbol);
                const bool asked = shared->delayed_requested.exchange(true) ||
                                   tws_client->req_market_data_type(kDelayedMarketData).has_value();
                if (asked) {
                    if (auto again = tws_client->req_market_data(quote_contract(line->symbol))) {
                        if (line->replace(std::move(*again))) continue;
                        return;
                    }
                }
            }
            warn_line("[ibkr] {}: no market data ({}: {})", line->symbol, notice->code,
                      notice->text);
            send_status(*shared, line->symbol, false,
                        fmt::format("{}: {}", notice->code, notice->text));
            return;
        }
        if (folder.has_pending() && std::chrono::steady_clock::now() >= due) {
            last_sent = std::chrono::steady_clock::now();
            if (!shared->events.send(PriceUpdateEvent{folder.take(now_ms())})) return;
        }
        if (std::holds_alternative<tws::Closed>(read)) return;
    }
}

}  // namespace

void QuoteLines::open_locked(const std::string& symbol,
                             const std::shared_ptr<tws::Client>& client) {
    auto answers = client->req_market_data(quote_contract(symbol));
    if (!answers) {
        warn_line("[ibkr] market data for {} failed: {}", symbol, answers.error().text);
        (void)shared_->events.send(MarketDataStatusEvent{
            symbol, false, fmt::format("{}: {}", answers.error().code, answers.error().text)});
        return;
    }
    auto line = std::make_shared<Line>(symbol);
    line->replace(std::move(*answers));
    try {
        std::thread([line, shared = shared_, weak = std::weak_ptr<tws::Client>(client)] {
            read_line(line, shared, weak);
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
        if (!symbol.empty() && !lines_.contains(symbol)) open_locked(symbol, client);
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
