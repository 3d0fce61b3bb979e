#pragma once

// The session's market-data lines: one per symbol the screen needs, each read by its own thread
// that folds ticks into quotes and sends them on the event channel.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "feed.hpp"
#include "kestrel/channel.hpp"
#include "kestrel/error.hpp"
#include "kestrel/events.hpp"
#include "tws/client.hpp"

namespace kestrel::ibkr {

// One symbol's market-data line, shared by its owner (who may cancel or renew it) and its reader.
struct QuoteLine : Feed<tws::MarketData> {
    explicit QuoteLine(std::string symbol) : symbol(std::move(symbol)) {}
    const std::string symbol;
    // TWS ended the line with an error: it waits to be asked for again.
    std::atomic<bool> failed{false};
};

// Reads a line until it is cancelled or its connection ends: ticks become quote events at most
// one per kQuoteInterval, and changes of delayed or missing data become status events. After an
// error on the line it says why and waits until the line is asked for again. A refusal for want of
// a live subscription (354) calls `ask_delayed` once, which opens the line again for delayed data
// and says whether it could.
void read_quote_line(QuoteLine& line, const Sender<BrokerEvent>& events,
                     const std::function<bool(QuoteLine&)>& ask_delayed);

class QuoteLines {
  public:
    // Opens a line for every symbol not yet held, asks again for every held line TWS ended with
    // an error, and cancels every line whose symbol is not in the list. Before `attach` the list is
    // only remembered.
    Result<void> subscribe(const std::vector<std::string>& symbols,
                           const std::shared_ptr<tws::Client>& client);
    // Where quotes go from now on; opens the lines remembered so far.
    void attach(Sender<BrokerEvent> events, const std::shared_ptr<tws::Client>& client);
    // Asks TWS again for every line held, after it dropped them all (and for the failed ones).
    void renew(const std::shared_ptr<tws::Client>& client);
    // Cancels every line and lets go of the event channel.
    void close();

    // The symbols with an open line, in symbol order.
    std::vector<std::string> held() const;

    struct Line;    // one symbol's subscription, shared with its reader thread
    struct Shared;  // what every line's reader needs: the channel, the delayed-data switch

  private:
    void open_locked(const std::string& symbol, const std::shared_ptr<tws::Client>& client);
    static void ask_again(QuoteLine& line, const std::shared_ptr<tws::Client>& client);

    mutable std::mutex mutex_;
    std::shared_ptr<Shared> shared_;
    std::vector<std::string> wanted_;
    std::map<std::string, std::shared_ptr<QuoteLine>> lines_;
};

}  // namespace kestrel::ibkr
