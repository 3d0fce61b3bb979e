/*
 * Opens an IBKR session by connecting to TWS, moving on to the next client id while TWS reports
 * the id in use, then picking the account and refusing a non-paper one unless live trading is
 * allowed. Positions, open orders and summary metrics are loaded into a fresh AppState, and the
 * P&L stream is started. The handle and the streamer built from these share the client, and the id
 * that worked is remembered process-wide for the next connect.
 */
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "handle.hpp"
#include "kestrel/debug.hpp"
#include "kestrel/ibkr.hpp"
#include "snapshots.hpp"
#include "streamer.hpp"
#include "texts.hpp"
#include "translate.hpp"
#include "tws_codes.hpp"

namespace kestrel::ibkr {

namespace {

constexpr const char* kDefaultGatewayAddress = "127.0.0.1:4002";
constexpr int32_t kDefaultClientId = 2001;

// How many ids a connect tries while TWS answers "client id in use" (326).
constexpr int kClientIdTries = 8;

// The client id the last connection of the process started with, and the configured id it came
// from. A reconnect asks for the same id again: TWS lets only the client id that placed an order
// cancel or modify it, and frees the id when the old socket closes.
struct ClientIdMemory {
    std::mutex mutex;
    // First is the configured id, second the id the connection actually got.
    std::optional<std::pair<int32_t, int32_t>> configured_and_used;
};

ClientIdMemory& client_id_memory() {
    static ClientIdMemory memory;
    return memory;
}

// Example: with 2001 configured, 2001 in use and 2002 connected, the next connect starts at 2002.
// If the configured id has since changed, the remembered id is ignored.
int32_t first_client_id(int32_t configured) {
    auto& memory = client_id_memory();
    std::lock_guard lock(memory.mutex);
    if (memory.configured_and_used && memory.configured_and_used->first == configured)
        return memory.configured_and_used->second;
    return configured;
}

void remember_client_id(int32_t configured, int32_t used) {
    auto& memory = client_id_memory();
    std::lock_guard lock(memory.mutex);
    memory.configured_and_used = std::pair{configured, used};
}

// Adds through unsigned arithmetic so the sum wraps instead of overflowing a signed int, so
// INT32_MAX plus 1 gives INT32_MIN.
int32_t wrapping_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void client_log(tws::LogLevel level, std::string_view line) {
    if (level == tws::LogLevel::warning) {
        warn_line("[tws] {}", line);
    } else {
        debug_line("[tws] {}", line);
    }
}

// Returns the configured account when TWS manages it, and otherwise the first managed one. The
// caller checks that the list is not empty.
std::string select_account(const std::vector<std::string>& managed,
                           const std::optional<std::string>& configured) {
    if (configured) {
        for (const std::string& code : managed) {
            if (code == *configured) return code;
        }
    }
    return managed.front();
}

}  // namespace

Result<BrokerSession> connect(const Config& config) {
    const std::string address = config.broker.gateway_address.value_or(kDefaultGatewayAddress);
    const int32_t configured = config.broker.client_id.value_or(kDefaultClientId);
    int32_t client_id = first_client_id(configured);
    tws::ConnectOptions options;
    options.log = &client_log;
    // A placeholder that the first attempt replaces, since the loop runs at least once.
    Result<ClientRef> connected = std::unexpected(Error::config("not tried"));
    for (int attempt = 0; attempt < kClientIdTries; ++attempt) {
        warn_line("[ibkr] connecting to {} with client_id={}", address, client_id);
        auto tried = tws::Client::connect(address, client_id, options);
        if (tried) {
            connected = std::move(*tried);
            break;
        }
        connected = std::unexpected(
            Error::config(connect_failure_text(address, client_id, tried.error().text)));
        // Only "client id in use" moves on to another id. Any other failure ends the loop with its
        // own error, as does the eighth failed try.
        if (tws_code(tried.error().code) != TwsCode::ClientIdInUse) break;
        warn_line("[ibkr] client_id={} is in use, trying the next one", client_id);
        client_id = wrapping_add(client_id, 1);
    }
    if (!connected) return std::unexpected(connected.error());
    // Stored only after success, so the next connect with this configuration starts from the id
    // that worked.
    remember_client_id(configured, client_id);
    ClientRef client = std::move(*connected);
    warn_line("[ibkr] connected successfully (server_version={})", client->server_version());

    auto managed = client->managed_accounts();
    if (!managed) {
        return std::unexpected(
            Error::config("Failed to get managed accounts: " + managed.error().text));
    }
    if (managed->empty()) {
        return std::unexpected(Error::config("No managed accounts returned by TWS"));
    }
    const std::string account_id = select_account(*managed, config.account.id);

    std::vector<Account> accounts;
    accounts.reserve(managed->size());
    for (const std::string& code : *managed) accounts.push_back(account_from_ibkr(code));
    AppState state;
    // The state learns every managed account and the selected one, and the guard below reads the
    // current account from it.
    state.apply(AccountsEvent{std::move(accounts), account_from_ibkr(account_id)});

    // paper_money != true holds for false and also for an empty value, so an account whose type is
    // unknown is refused as well.
    if (!config.account.allow_live && state.current_account &&
        state.current_account->paper_money != true) {
        return std::unexpected(Error::live_account_guard(state.current_account->id,
                                                         state.current_account->paper_money));
    }

    // Opened before the snapshots so that an order changing while they load is not missed; the
    // snapshot's own reports then come through the stream once more, which changes nothing.
    tws::Subscription<tws::OrderUpdate> order_updates = client->order_updates();
    tws::Subscription<tws::Notice> notices = client->notices();

    // An empty snapshot applies no event.
    if (auto positions = fetch_positions(*client, account_id); !positions.empty()) {
        state.apply(PositionsEvent{account_id, std::move(positions)});
    }
    if (auto orders = fetch_open_orders(*client); !orders.empty()) {
        state.apply(OrdersEvent{account_id, std::move(orders)});
    }
    SummaryFeed summary(account_id);
    summary.open(*client);
    if (auto metrics = summary.metrics())
        state.apply(MetricsEvent{std::move(*metrics), account_id});

    // A failed P&L request fails the whole connect.
    auto pnl = client->req_pnl(account_id);
    if (!pnl) {
        return std::unexpected(Error::config("Failed to start P&L stream: " + pnl.error().text));
    }

    // The flag starts false and is shared with the handle, whose disconnect sets it.
    auto shutdown = std::make_shared<std::atomic<bool>>(false);
    auto handle = std::make_shared<IbkrHandle>(std::move(client), account_id, std::move(shutdown));
    auto streamer = std::make_unique<IbkrStreamer>(std::move(order_updates), std::move(*pnl),
                                                   std::move(notices), std::move(summary), handle);
    return BrokerSession{std::move(state), std::move(handle), std::move(streamer)};
}

}  // namespace kestrel::ibkr
