#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "book.hpp"
#include "fields.hpp"

// The messages the simulated TWS sends, each written at the connection's server version.
namespace kestrel::sim::tws::out {

// The handshake answer: the chosen version and the connection time, framed, with no message id.
std::string handshake_reply(int version, std::string_view connection_time);

Message next_valid_id(std::int64_t order_id);
Message managed_accounts(std::string_view comma_separated);
Message error(int v, std::int64_t id, int code, std::string_view text);
Message current_time(std::int64_t epoch_seconds);

Message order_status(int v, const Order& order);
Message open_order(int v, const Order& order, const Symbol& symbol);
Message open_order_end();
Message execution(int v, std::int64_t req_id, const Execution& fill, const Symbol& symbol);
Message execution_end(std::int64_t req_id);
Message commission_report(const Execution& fill);

Message position(const Position& position, const Symbol& symbol);
Message position_end();
Message account_summary(std::int64_t req_id, std::string_view account, const SummaryRow& row);
Message account_summary_end(std::int64_t req_id);
// `daily` absent goes out as TWS's unset number.
Message pnl(std::int64_t req_id, std::optional<double> daily, double unrealized, double realized);

Message contract_data(int v, std::int64_t req_id, const Symbol& symbol, std::string_view today);
Message contract_data_end(std::int64_t req_id);
Message symbol_samples(int v, std::int64_t req_id, const std::vector<const Symbol*>& found);

Message tick_price(int v, std::int64_t req_id, int tick_type, double price, double size);
Message tick_size(int v, std::int64_t req_id, int tick_type, double size);
Message market_data_type(std::int64_t req_id, int type);
Message tick_req_params(std::int64_t req_id, double min_tick);
Message tick_snapshot_end(std::int64_t req_id);

}  // namespace kestrel::sim::tws::out
