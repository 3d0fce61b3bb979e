#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrel/channel.hpp"
#include "kestrel/error.hpp"
#include "kestrel/events.hpp"
#include "kestrel/state.hpp"
#include "kestrel/types.hpp"

namespace kestrel {

// Request/response operations of one broker session. Shared between the UI thread and the
// connector's threads, so every implementation must be safe to call concurrently.
class BrokerHandle {
  public:
    virtual ~BrokerHandle() = default;

    virtual Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                            double quantity, const std::string& order_type,
                                            std::optional<double> limit_price,
                                            const std::string& time_in_force,
                                            const std::optional<std::string>& position_effect,
                                            const std::optional<std::string>& instrument_id) = 0;
    virtual Result<std::string> cancel_order(const std::string& account_id,
                                             const std::string& order_id) = 0;
    virtual Result<std::string> close_position(const std::string& position_code,
                                               const std::string& symbol) = 0;
    virtual Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) = 0;
    virtual Result<Instrument> get_instrument_info(const std::string& symbol) = 0;
    virtual Result<void> switch_account(const std::string& account_id) = 0;
    virtual Result<void> subscribe_quotes(const std::vector<std::string>& symbols);
    // Only a connector that fetches its positions and orders on request answers these; one
    // whose data arrives pushed says so with `fetches_snapshots`, and a refresh keeps what the
    // screen has.
    virtual bool fetches_snapshots() const { return false; }
    virtual Result<std::vector<Position>> get_positions();
    virtual Result<std::vector<SharedOrder>> get_orders();
    // The account the handle's orders go to, when the connector keeps one.
    virtual std::optional<std::string> trading_account() const { return std::nullopt; }
    virtual std::string broker_name() const = 0;
    virtual Result<void> request_order_history(int64_t from_ms, int64_t to_ms);
    virtual Result<void> request_short_locate(const std::string& symbol, int64_t quantity);
    virtual Result<void> accept_short_locate(const std::string& short_locate_order_id);
    virtual Result<void> decline_short_locate(const std::string& short_locate_order_id);
    virtual void disconnect();
};

struct StreamStart {
    Receiver<BrokerEvent> events;
};

// Starts a connector's background work once and hands back the event channel's receiving end.
class BrokerStreamer {
  public:
    virtual ~BrokerStreamer() = default;
    virtual Result<StreamStart> start() && = 0;
};

struct BrokerSession {
    AppState state;
    std::shared_ptr<BrokerHandle> handle;
    std::unique_ptr<BrokerStreamer> streamer;
};

}  // namespace kestrel
