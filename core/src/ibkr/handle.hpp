#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "feed.hpp"
#include "kestrel/broker.hpp"
#include "order_watch.hpp"
#include "quote_lines.hpp"
#include "tws/client.hpp"

namespace kestrel::ibkr {

using ClientRef = std::shared_ptr<tws::Client>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// One IBKR session's operations. Shared by the main loop, the request worker and the session
// thread, which it owns; the client slot and the account id each have their own lock, held only
// to copy or replace the value.
class IbkrHandle final : public BrokerHandle {
  public:
    IbkrHandle(ClientRef client, std::string account_id, StopFlag shutdown);

    Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                    double quantity, const std::string& order_type,
                                    std::optional<double> limit_price,
                                    const std::string& time_in_force,
                                    const std::optional<std::string>& position_effect,
                                    const std::optional<std::string>& instrument_id) override;
    Result<std::string> cancel_order(const std::string& account_id,
                                     const std::string& order_id) override;
    Result<std::string> close_position(const std::string& position_code,
                                       const std::string& symbol) override;
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override;
    Result<Instrument> get_instrument_info(const std::string& symbol) override;
    Result<void> switch_account(const std::string& account_id) override;
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
    bool fetches_snapshots() const override { return true; }
    Result<std::vector<Position>> get_positions() override;
    Result<std::vector<SharedOrder>> get_orders() override;
    std::string broker_name() const override { return "ibkr"; }
    // Cancels the quote lines, closes the connection, and stops and joins the session thread
    // (unless called on it: then its owner's next disconnect, or the handle's end, joins it).
    void disconnect() override;

    // From now on the handle stops and joins `thread` at disconnect and at its own end.
    void own_session_thread(std::jthread thread);

    // The connected client, or "IBKR client disconnected" once disconnect took it.
    Result<ClientRef> client() const;
    std::string account_id() const;
    std::optional<std::string> trading_account() const override { return account_id(); }
    const StopFlag& shutdown() const { return shutdown_; }
    QuoteLines& quote_lines() { return quote_lines_; }
    // The P&L stream of the account the session connected to.
    Feed<tws::PnlUpdate>& pnl() { return pnl_; }
    const std::string& pnl_account() const { return pnl_account_; }

    // Asks TWS again for the market-data lines and the P&L, which it dropped when its own link
    // to IB came back without the data ("restored - data lost").
    void renew_subscriptions();

    // The orders and cancels sent, for the order stream to tell what became of them.
    OrderWatch& order_watch() { return order_watch_; }
    // Sends `sent` (its order id set) and records it for the watch.
    tws::Result<void> send_order(tws::Client& client, SentOrder sent);

  private:
    // The instrument's minimum tick, asked of TWS once per symbol; 0 (unknown) when it cannot
    // say, which puts prices on the default tick.
    double min_tick(const std::string& symbol);
    const StopFlag shutdown_;

    mutable std::mutex client_mutex_;
    ClientRef client_;

    mutable std::shared_mutex account_mutex_;
    std::string account_id_;

    QuoteLines quote_lines_;
    OrderWatch order_watch_;

    std::mutex ticks_mutex_;
    std::map<std::string, double> ticks_;

    const std::string pnl_account_;
    Feed<tws::PnlUpdate> pnl_;

    void stop_session_thread();
    std::mutex session_mutex_;
    std::atomic<std::thread::id> session_id_{};
    // Last, so that it is joined before anything it uses is destroyed. The thread holds no
    // reference to the handle: the handle outlives it.
    std::jthread session_;
};

}  // namespace kestrel::ibkr
