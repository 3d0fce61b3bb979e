#pragma once

// The session's market-data lines: one per symbol the screen needs, all read by the session
// thread, which folds ticks into quotes and sends them on the event channel.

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
#include "quote_ticks.hpp"
#include "tws/client.hpp"

namespace kestrel::ibkr {

struct QuoteLine;

// Reads one line as far as it has answers, never waiting: ticks become quote events at most one
// per kQuoteInterval, and changes of delayed or missing data become status events. After an
// error on the line it says why and reads nothing more until the line is asked for again. A
// refusal for want of a live subscription (354) calls `ask_delayed` once, which opens the line
// again for delayed data and says whether it could.
class QuoteReader {
  public:
    explicit QuoteReader(std::string symbol) : folder_(std::move(symbol)) {}
    // False when nobody receives the events any more.
    bool drain(QuoteLine& line, const Sender<BrokerEvent>& events,
               const std::function<bool(QuoteLine&)>& ask_delayed);
    // When the ticks folded so far go out if nothing else comes; nothing when none wait for time.
    std::optional<QuotePace::Clock::time_point> due() const;

  private:
    using Answers = std::shared_ptr<tws::Subscription<tws::MarketData>>;
    // One read; false when nobody receives the events any more.
    bool take(QuoteLine& line, const Answers& answers, tws::Read<tws::MarketData>& read,
              const Sender<BrokerEvent>& events,
              const std::function<bool(QuoteLine&)>& ask_delayed);
    // Sends the folded ticks once they are due.
    bool send_if_due(const Sender<BrokerEvent>& events);

    QuoteFolder folder_;
    QuotePace pace_;
    bool delayed_ = false;
    bool retried_delayed_ = false;
    bool refused_ = false;  // the line's last error is on screen until a tick comes again
    Answers ended_;         // the answers an error or the connection ended: nothing more to read
};

// One symbol's market-data line, shared by its owner (who may cancel or renew it) and the
// session thread, which alone touches `reader`.
struct QuoteLine : Feed<tws::MarketData> {
    explicit QuoteLine(std::string symbol) : symbol(symbol), reader(std::move(symbol)) {}
    const std::string symbol;
    // TWS ended the line with an error: it waits to be asked for again.
    std::atomic<bool> failed{false};
    QuoteReader reader;
};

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

    // On the session thread: reads every line as far as it has answers; false once nobody
    // receives the events any more.
    bool drain();
    // The earliest time a line's folded ticks go out if nothing else comes.
    std::optional<QuotePace::Clock::time_point> due() const;

    // The symbols with an open line, in symbol order.
    std::vector<std::string> held() const;

    struct Shared;  // what every line's reader needs: the channel, the delayed-data switch

  private:
    void open_locked(const std::string& symbol, const std::shared_ptr<tws::Client>& client);
    static void ask_again(QuoteLine& line, const std::shared_ptr<tws::Client>& client);

    mutable std::mutex mutex_;
    std::shared_ptr<Shared> shared_;
    std::weak_ptr<tws::Client> client_;  // for the lines opened again for delayed data
    std::vector<std::string> wanted_;
    std::map<std::string, std::shared_ptr<QuoteLine>> lines_;
};

}  // namespace kestrel::ibkr
