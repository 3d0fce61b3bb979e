/*
 * Keeps one market-data line per wanted symbol and turns its ticks into paced price updates and
 * status events. QuoteLines holds the lines under mutex_. subscribe() brings them in line with the
 * wanted symbols, and attach() supplies the event sender and client, opening what was wanted
 * before. drain() reads every line through its QuoteReader, which folds ticks, tracks the delayed
 * and refused state, and asks for delayed data once when live data is refused. due() gives the
 * caller the earliest time a folded update must be sent.
 */
#include "quote_lines.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kestrel/debug.hpp"
#include "translate.hpp"
#include "tws_codes.hpp"

namespace kestrel::ibkr {

namespace {

// Live data refused for want of a subscription; delayed data may still be allowed.
constexpr int kNotSubscribed = 354;
// A reported market-data type at or above this value counts as delayed. It is also the type
// requested when falling back to delayed data.
constexpr int kDelayedMarketData = 3;

// Wall-clock milliseconds that stamp each price update.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Held through a shared_ptr so that drain keeps using it while close() resets the member.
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
    // A competing session gets a short fixed text. Any other refusal is "code: text", with control
    // characters escaped.
    if (tws_code(notice.code) == TwsCode::CompetingSession) return "competing live session";
    return fmt::format("{}: {}", notice.code, escape_controls(notice.text));
}

}  // namespace

// A line whose reading has ended has nothing due.
std::optional<QuotePace::Clock::time_point> QuoteReader::due() const {
    return ended_ ? std::nullopt : pace_.due(folder_);
}

// The reader stops at the answers it marked as ended. When the line holds new answers, ended_ is
// cleared and reading resumes. An empty queue only checks whether a paced update is due.
bool QuoteReader::drain(QuoteLine& line, const Sender<BrokerEvent>& events,
                        const std::function<bool(QuoteLine&)>& ask_delayed) {
    for (;;) {
        auto answers = line.reading();
        if (!answers || answers == ended_) return true;
        ended_.reset();  // asked for again
        auto read = answers->try_next();
        if (std::holds_alternative<tws::Empty>(read)) return send_if_due(events);
        if (!take(line, answers, read, events, ask_delayed)) return false;
    }
}

// The pace is marked sent before the send, so a failed send is not retried from the same fold.
bool QuoteReader::send_if_due(const Sender<BrokerEvent>& events) {
    const auto due = pace_.due(folder_);
    if (!due || std::chrono::steady_clock::now() < *due) return true;
    pace_.sent();
    return events.send(PriceUpdateEvent{folder_.take(now_ms())});
}

// A folded tick clears a refusal and reports delayed data the first time a delayed field appears.
// An explicit market-data type changes the delayed flag in either direction.
bool QuoteReader::take(QuoteLine& line, const Answers& answers, tws::Read<tws::MarketData>& read,
                       const Sender<BrokerEvent>& events,
                       const std::function<bool(QuoteLine&)>& ask_delayed) {
    if (auto* data = std::get_if<tws::MarketData>(&read)) {
        if (auto* tick = std::get_if<tws::TickPrice>(data)) {
            if (folder_.fold(*tick)) {
                pace_.folded();
                if (refused_) {
                    refused_ = false;
                    if (!send_status(events, line.symbol, delayed_, std::nullopt)) return false;
                }
                if (is_delayed_tick(tick->field) && !delayed_) {
                    delayed_ = true;
                    if (!send_status(events, line.symbol, true, std::nullopt)) return false;
                }
            }
        } else if (std::holds_alternative<tws::TicksDrained>(*data)) {
            pace_.drained();
        } else if (auto* type = std::get_if<tws::MarketDataType>(data)) {
            // Types 1 and 2 read as live; 3 and up read as delayed.
            const bool now_delayed = type->type >= kDelayedMarketData;
            if (now_delayed != delayed_) {
                delayed_ = now_delayed;
                if (!send_status(events, line.symbol, delayed_, std::nullopt)) return false;
            }
        }
    } else if (auto* notice = std::get_if<tws::Notice>(&read)) {
        if (tws::is_warning_code(notice->code)) return true;
        // Live data refused: ask for delayed data and open the line again, once; a second
        // refusal means no data is allowed at all.
        if (notice->code == kNotSubscribed && !retried_delayed_) {
            retried_delayed_ = true;
            if (ask_delayed(line)) return true;
        }
        warn_line("[ibkr] {}: no market data ({}: {})", line.symbol, notice->code,
                  escape_controls(notice->text));
        // The client cancelled the line at TWS; the last quote stays, marked with the reason,
        // until the line is asked for again (a restore, or the symbol selected).
        refused_ = true;
        line.failed = true;
        ended_ = answers;
        return send_status(events, line.symbol, false, refusal_text(*notice));
    } else if (std::holds_alternative<tws::Closed>(read) && !line.replaced(answers)) {
        ended_ = answers;  // the connection is gone: what is folded stays unsent
        return true;
    }
    return send_if_due(events);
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

// On failure no line is stored, so the next subscribe tries the symbol again. The result of the
// status send is ignored.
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
    lines_.emplace(symbol, std::move(line));
}

// The wanted symbols are remembered even before attach(), which replays them. Lines no longer
// wanted are cancelled, and empty symbols are skipped. A line already held is asked for again only
// when it failed.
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

// subscribe runs after the lock is released, since it takes mutex_ itself.
void QuoteLines::attach(Sender<BrokerEvent> events, const std::shared_ptr<tws::Client>& client) {
    std::vector<std::string> wanted;
    {
        std::lock_guard lock(mutex_);
        shared_ = std::make_shared<Shared>(std::move(events));
        client_ = client;
        wanted = wanted_;
    }
    if (!wanted.empty()) (void)subscribe(wanted, client);
}

// When the request fails, the line stays marked failed, so the next subscribe tries again.
void QuoteLines::ask_again(QuoteLine& line, const std::shared_ptr<tws::Client>& client) {
    auto again = client->req_market_data(stock_contract(line.symbol));
    if (!again) {
        warn_line("[ibkr] market data for {} not asked again: {}", line.symbol, again.error().text);
        return;
    }
    line.failed = false;
    line.replace(std::move(*again));
}

// Asks again for every held line, failed or not.
void QuoteLines::renew(const std::shared_ptr<tws::Client>& client) {
    std::lock_guard lock(mutex_);
    for (auto& [symbol, line] : lines_) ask_again(*line, client);
}

// Clears shared_, so later drains return true at once and subscribe only records symbols until the
// next attach.
void QuoteLines::close() {
    std::lock_guard lock(mutex_);
    for (auto& [symbol, line] : lines_) line->cancel();
    lines_.clear();
    wanted_.clear();
    shared_.reset();
    client_.reset();
}

// The lines are copied under the lock and read outside it, so subscribe and due are not blocked
// while events are sent. The client is held weakly, so a delayed-data retry fails rather than
// keeping a closed client alive.
bool QuoteLines::drain() {
    std::shared_ptr<Shared> shared;
    std::weak_ptr<tws::Client> client;
    std::vector<std::shared_ptr<QuoteLine>> lines;
    {
        std::lock_guard lock(mutex_);
        if (!shared_) return true;
        shared = shared_;
        client = client_;
        for (const auto& [symbol, line] : lines_) lines.push_back(line);
    }
    auto ask_delayed = [&](QuoteLine& line) { return reopen_delayed(line, *shared, client); };
    for (const auto& line : lines)
        if (!line->reader.drain(*line, shared->events, ask_delayed)) return false;
    return true;
}

// The earliest due time over all lines, or nothing when no line has a fold waiting.
std::optional<QuotePace::Clock::time_point> QuoteLines::due() const {
    std::lock_guard lock(mutex_);
    std::optional<QuotePace::Clock::time_point> earliest;
    for (const auto& [symbol, line] : lines_) {
        auto due = line->reader.due();
        if (due && (!earliest || *due < *earliest)) earliest = due;
    }
    return earliest;
}

std::vector<std::string> QuoteLines::held() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> symbols;
    for (const auto& [symbol, line] : lines_) symbols.push_back(symbol);
    return symbols;
}

}  // namespace kestrel::ibkr
