#pragma once

// What TWS reports about an account, as broker-neutral records. None of these fail: a request
// that cannot be made or answered yields nothing, and the caller carries on.

#include <optional>
#include <string>
#include <vector>

#include "handle.hpp"
#include "kestrel/types.hpp"
#include "tws/records.hpp"

namespace kestrel::ibkr {

// Nothing when the request failed or was not answered in time, so a caller that refreshes a
// screen can keep what it shows rather than replace it with an empty list.
std::optional<std::vector<Position>> try_fetch_positions(tws::Client& client,
                                                         const std::string& account_id);
std::vector<Position> fetch_positions(tws::Client& client, const std::string& account_id);

// Every open order TWS reports, of all accounts, in arrival order.
std::vector<SharedOrder> fetch_open_orders(tws::Client& client);

Position position_from_ibkr(const tws::PositionRow& row);
// Whether a row is a position of `account_id` to show. A size that is no number is kept: it is
// not known to be flat.
bool shows_position(const tws::PositionRow& row, const std::string& account_id);
SharedOrder order_from_ibkr(const tws::OpenOrder& open_order,
                            const std::optional<tws::OrderStatus>& status);

}  // namespace kestrel::ibkr
