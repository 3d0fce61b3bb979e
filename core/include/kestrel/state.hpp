#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrel/events.hpp"
#include "kestrel/types.hpp"

namespace kestrel {

// The broker-neutral picture of a session; changed only through `apply`. Single owner thread.
struct AppState {
    std::optional<AccountMetrics> metrics;
    std::vector<Account> accounts;
    std::vector<Position> positions;
    // Whether the current account's positions list has arrived: only then does an empty list
    // mean that it holds none.
    bool positions_received = false;
    // The last list received. Outside `apply`, an order may only be swapped for an equal copy
    // another holder has, so that the two share it.
    std::vector<SharedOrder> orders;
    std::vector<Instrument> instruments;
    std::vector<std::string> short_locate_destinations;
    std::vector<ShortLocateRequest> short_locates;
    std::optional<Account> current_account;
    std::map<std::string, PriceQuote> quotes;
    // Per symbol, as last reported: delayed quotes, or no market data at all.
    std::map<std::string, MarketDataStatusEvent> market_data;
    // The symbols whose quote is not live: the broker's feeds broke and no tick came since.
    std::set<std::string> stale_quotes;
    std::map<std::string, AccountMetrics> metrics_cache;
    DefaultRouteMap default_routes;
    std::map<std::string, std::vector<Position>> pending_positions;
    std::map<std::string, std::vector<SharedOrder>> pending_orders;

    void apply(BrokerEvent event);
    std::optional<std::string> current_account_id() const;
    bool is_current_account(const std::string& account_id) const;
    static bool debug_enabled();

  private:
    void apply_accounts(AccountsEvent& e);
    void apply_account_switched(AccountSwitchedEvent& e);
    void apply_metrics(MetricsEvent& e);
    void apply_orders(OrdersEvent& e);
    void apply_positions(PositionsEvent& e);
    void apply_instruments(InstrumentsEvent& e);
    void apply_price(PriceUpdateEvent& e);
    void fill_position_symbols(std::vector<Position>& positions) const;
};

}  // namespace kestrel
