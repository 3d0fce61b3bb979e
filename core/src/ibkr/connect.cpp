#include <atomic>
#include <cstdint>

#include "handle.hpp"
#include "kestrel/debug.hpp"
#include "kestrel/ibkr.hpp"
#include "snapshots.hpp"
#include "streamer.hpp"
#include "texts.hpp"
#include "translate.hpp"

namespace kestrel::ibkr {

namespace {

constexpr const char* kDefaultGatewayAddress = "127.0.0.1:4002";
constexpr int32_t kDefaultClientId = 2001;

// Every connect of the process takes the next id, so a reconnect never collides with a
// connection TWS still holds for the previous one.
std::atomic<int32_t>& client_id_offset() {
    static std::atomic<int32_t> CLIENT_ID_OFFSET{0};
    return CLIENT_ID_OFFSET;
}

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
    const int32_t client_id = wrapping_add(config.broker.client_id.value_or(kDefaultClientId),
                                           client_id_offset().fetch_add(1));
    warn_line("[ibkr] connecting to {} with client_id={}", address, client_id);

    tws::ConnectOptions options;
    options.log = &client_log;
    auto connected = tws::Client::connect(address, client_id, options);
    if (!connected) {
        return std::unexpected(
            Error::config(connect_failure_text(address, client_id, connected.error().text)));
    }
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
    state.apply(AccountsEvent{std::move(accounts), account_from_ibkr(account_id)});

    if (!config.account.allow_live && state.current_account &&
        state.current_account->paper_money != true) {
        return std::unexpected(Error::live_account_guard(state.current_account->id,
                                                         state.current_account->paper_money));
    }

    // Opened before the snapshots so that an order changing while they load is not missed; the
    // snapshot's own reports then come through the stream once more, which changes nothing.
    tws::Subscription<tws::OrderUpdate> order_updates = client->order_updates();
    tws::Subscription<tws::Notice> notices = client->notices();

    if (auto positions = fetch_positions(*client, account_id); !positions.empty()) {
        state.apply(PositionsEvent{account_id, std::move(positions)});
    }
    if (auto orders = fetch_open_orders(*client); !orders.empty()) {
        state.apply(OrdersEvent{account_id, std::move(orders)});
    }
    if (auto metrics = fetch_account_summary(*client, account_id)) {
        state.apply(MetricsEvent{std::move(*metrics), account_id});
    }

    auto pnl = client->req_pnl(account_id);
    if (!pnl) {
        return std::unexpected(Error::config("Failed to start P&L stream: " + pnl.error().text));
    }

    auto shutdown = std::make_shared<std::atomic<bool>>(false);
    auto handle = std::make_shared<IbkrHandle>(std::move(client), account_id, std::move(shutdown));
    auto streamer = std::make_unique<IbkrStreamer>(std::move(order_updates), std::move(*pnl),
                                                   std::move(notices), handle);
    return BrokerSession{std::move(state), std::move(handle), std::move(streamer)};
}

}  // namespace kestrel::ibkr
