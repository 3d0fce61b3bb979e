#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config_editor.hpp"
#include "kestrel/broker.hpp"
#include "kestrel/channel.hpp"
#include "kestrel/config.hpp"
#include "kestrel/credentials.hpp"
#include "kestrel/order_gate.hpp"
#include "kestrel/state.hpp"
#include "order_entry.hpp"
#include "kestrel/journal/order_logger.hpp"
#include "render_cache.hpp"
#include "request_worker.hpp"
#include "session_closer.hpp"
#include "session_orders.hpp"
#include "term/table.hpp"
#include "wakeup.hpp"

namespace kestrel::tui {

enum class Focus { PositionsTable, OrdersTable };
enum class Mode { Normal, OrderForm, AccountSwitch, ConfigForm };

// Selected row and scroll offset of one table; the table widget keeps the selection in view.
using TableSelection = term::TableState;

// The session's live data stopped: the screen says so, and the program connects again with a
// growing pause between attempts until the data is back or the user disconnects.
struct LinkLoss {
    LinkLoss(std::string why, std::chrono::steady_clock::time_point at)
        : reason(std::move(why)), since(at) {}

    std::string reason;
    std::chrono::steady_clock::time_point since;
    // When the next attempt starts; absent while one runs, and while the connector's event
    // stream is still open (it may recover by itself).
    std::optional<std::chrono::steady_clock::time_point> next_attempt;
    // The pause before the attempt after the next one: 1, 2, 4 ... 30 seconds.
    std::chrono::seconds next_delay{1};
};

// A session that came back after a loss. Until it has stayed live for `kStableSession`, the
// next loss carries the back-off on instead of starting again from 1 s: a channel that closes
// right after each open must not mean a login every second.
struct Recovery {
    std::chrono::steady_clock::time_point at;
    std::chrono::seconds next_delay;
};
inline constexpr std::chrono::seconds kStableSession{30};

// What every refused order, cancel and close says while the data is not live.
inline constexpr const char* kNotLiveText = "Not connected — order not sent";

using ConnectResult = Result<BrokerSession>;
using ConnectFn = std::function<ConnectResult(const Config&)>;

// The terminal application's one record; owned and touched by the main thread only.
struct App {
    TableSelection positions_table;
    TableSelection orders_table;
    AppState state;
    std::optional<Receiver<BrokerEvent>> event_rx;
    std::optional<Receiver<ConnectResult>> connect_rx;
    std::optional<journal::OrderLogger> order_logger;
    Config config;
    // The configuration file in use: the --config path when one was given, else the default.
    std::optional<std::string> config_path;
    // Secret-store service holding the DXtrade login; tests use a throw-away one.
    std::string credential_service{kCredentialService};
    std::string broker_label;
    OrderEntry order_entry;
    std::string status;
    // The broker's last notice (a refusal, "already filled") and how many came so far: an answer
    // to an order change that such a notice overtook must not hide it.
    std::string last_notice;
    std::uint64_t notices_seen = 0;
    ConfigEditor config_editor;
    std::optional<std::string> active_symbol;
    SessionOrders session_orders;
    // The screen's view of `session_orders` and its last tables, kept between passes.
    OrderList order_list;
    ScreenCache screen_cache;
    uint64_t refresh_ms = 100;
    std::shared_ptr<BrokerHandle> handle;
    size_t account_index = 0;
    bool connecting = false;
    Focus focus = Focus::PositionsTable;
    Mode mode = Mode::Normal;
    // Where connection attempts go; empty selects the connector named by the configuration.
    // Tests put a scripted broker here.
    ConnectFn connector;
    // Where the journal database lives; empty selects default_journal_path().
    std::string journal_path;
    // Present while a session's data is not live; the badge then says " RECONNECTING ".
    std::optional<LinkLoss> link_loss;
    std::optional<Recovery> recovery;
    // The positions on screen are the last session's: the new one has not sent its own yet.
    bool positions_carried = false;
    // The account the platform made current on its own while the session trades another one:
    // the screen stays on the traded account and the order gate holds until the trader chooses.
    std::optional<std::string> platform_account;
    // Checked by the request worker before any order, cancel or close leaves; the main loop
    // keeps its idea of a live session current.
    std::shared_ptr<OrderGate> order_gate = std::make_shared<OrderGate>();
    // Runs the session's broker requests off the main loop, in key order; order changes in a
    // lane of their own.
    std::optional<RequestWorker> worker;
    // Ends replaced and disconnected sessions off the main loop; at quit it waits for them.
    SessionCloser closer;
    // Wakes the main loop when a broker event, a connect result or a request result arrives.
    std::shared_ptr<Wakeup> wakeup;
    // When each symbol's quote last changed: the age shown once the data is no longer live.
    std::map<std::string, std::chrono::steady_clock::time_point> quote_seen;
    // Every journal this program starts reports here what it could not write yet.
    std::shared_ptr<journal::JournalHealth> journal_health =
        std::make_shared<journal::JournalHealth>();

    explicit App(Config cfg);

    void sync_session_orders();
};

// How long ago `symbol`'s quote last arrived; nothing when no quote arrived in this program.
std::optional<std::chrono::seconds> quote_age(const App& app, const std::string& symbol);
// The quote line shows a live quote's age from this age on.
inline constexpr std::chrono::seconds kQuoteAgeShown{5};

// Midnight America/New_York of today, and now, in epoch milliseconds.
std::pair<int64_t, int64_t> today_order_range_ms();
// Asks the platform for today's orders (a pushing connector has them sent down its channel); a
// failure goes to the debug log only, naming the occasion.
void request_todays_orders(BrokerHandle& handle, std::string_view occasion);

// Keeps both table selections and the account index inside their lists.
void clamp_selections(App& app);

// Follows the focused table's selection; subscribes quotes once per new symbol.
void update_active_symbol(App& app);
// Asks for `symbol`'s quotes; while the previous request runs only the latest symbol waits.
void subscribe_active_symbol(App& app, const std::string& symbol);

// The order-history window for `now`: midnight of that day in `zone` (the earlier instant when
// midnight happens twice, 18 hours back when it does not happen) up to `now`, in epoch ms.
std::pair<int64_t, int64_t> order_range_ms(std::chrono::system_clock::time_point now,
                                           const std::string& zone);

// Hands `request` to the session's request worker, behind every request of its lane asked for
// before it (an `order_change` waits only for other order changes); a non-empty `coalesce_key`
// keeps only the latest of a burst. Without a worker (no session, or
// tests that drive the handlers directly) it runs at once and its completion with it.
void submit_request(App& app, Request request, const std::string& coalesce_key = {},
                    bool order_change = false);

}  // namespace kestrel::tui
