/*
 * Gives every Client entry point a body that does no work. Each call that returns a Result fails
 * with the kNotConnected error from not_yet. Accessors return zero, false or empty values, and the
 * two subscription getters return default-constructed subscriptions. Core is an empty type, so the
 * constructor only stores the pointer it is given, and disconnect does nothing. decode fails on
 * every payload, is_warning_code applies the same code test as decode.cpp, and
 * trading_hours_entries always yields an empty list.
 */
#include "tws/client.hpp"
#include "tws/decode.hpp"

namespace tws {

struct Client::Core {};

namespace {
// Both connect overloads and every request share this one error, so callers see kNotConnected with
// the same text whichever call they make.
Error not_yet() { return Error{client_error::kNotConnected, "TWS client not built yet"}; }
}  // namespace

bool is_warning_code(int code) {
    // Codes 2100 through 2199, plus three single codes, count as warnings; any other value,
    // including 0 or a negative, does not.
    return (code >= 2100 && code < 2200) || code == 399 || code == 10167 || code == 10090;
}

std::vector<std::string> ContractDetails::trading_hours_entries() const { return {}; }

Result<std::shared_ptr<Client>> Client::connect(std::string_view, int, int, ConnectOptions) {
    return std::unexpected(not_yet());
}
Result<std::shared_ptr<Client>> Client::connect(std::string_view, int, ConnectOptions) {
    return std::unexpected(not_yet());
}
Client::Client(std::shared_ptr<Core> core) : core_(std::move(core)) {}
Client::~Client() = default;
int Client::server_version() const { return 0; }
std::string Client::connection_time() const { return {}; }
int Client::client_id() const { return 0; }
bool Client::is_connected() const { return false; }
Result<std::vector<std::string>> Client::managed_accounts(std::chrono::milliseconds) const {
    return std::unexpected(not_yet());
}
int Client::next_order_id() { return 0; }
Result<Subscription<AccountSummaryRow>> Client::req_account_summary(std::string_view,
                                                                    std::string_view) {
    return std::unexpected(not_yet());
}
Result<Subscription<PositionRow>> Client::req_positions() { return std::unexpected(not_yet()); }
Result<Subscription<OrderUpdate>> Client::req_all_open_orders() {
    return std::unexpected(not_yet());
}
Result<Subscription<PnlUpdate>> Client::req_pnl(std::string_view, std::string_view) {
    return std::unexpected(not_yet());
}
// These two getters have no Result to fail through, so they hand back empty subscriptions instead
// of errors.
Subscription<OrderUpdate> Client::order_updates() { return {}; }
Subscription<Notice> Client::notices() { return {}; }
Result<void> Client::place_order(int, const Contract&, const Order&) {
    return std::unexpected(not_yet());
}
Result<Subscription<OrderUpdate>> Client::cancel_order(int, std::string_view) {
    return std::unexpected(not_yet());
}
Result<Subscription<ContractDescription>> Client::req_matching_symbols(std::string_view) {
    return std::unexpected(not_yet());
}
Result<Subscription<ContractDetails>> Client::req_contract_details(const Contract&) {
    return std::unexpected(not_yet());
}
Result<Subscription<MarketData>> Client::req_market_data(const Contract&, std::string_view, bool) {
    return std::unexpected(not_yet());
}
Result<void> Client::req_market_data_type(int) { return std::unexpected(not_yet()); }
void Client::disconnect() {}

Result<Message> decode(std::span<const char>, int) { return std::unexpected(not_yet()); }

}  // namespace tws
