#pragma once

// The texts TWS uses for statuses, order types, time in force, actions and security types, and
// their broker-neutral counterparts. Pure functions: everything here is decided by the text alone.

#include <optional>
#include <string>
#include <string_view>

#include "kestrel/types.hpp"
#include "tws/records.hpp"

namespace kestrel::ibkr {

// "PreSubmitted" → "PENDING", "Submitted" → "WORKING", … ; unknown texts upper-cased.
std::string normalize_order_status(std::string_view status);
// Whether a TWS status says the order is cancelled (what a cancel waits for).
bool is_cancelled_status(std::string_view status);

// "MKT" → "MARKET", "LMT" → "LIMIT", "STP" → "STOP", "STP LMT" → "STOP_LIMIT", others unchanged.
std::string order_type_from_ibkr(std::string_view type);
// "GTC", "IOC" and "GTD" keep their names; every other kind is a day order.
std::string time_in_force_from_ibkr(std::string_view tif);
// "BUY" stays; every other action (SELL, SSHORT, SLONG) sells.
std::string side_from_ibkr(std::string_view action);

// The TWS order type for an order we send, or nothing when we do not send that type.
std::optional<std::string> order_type_to_ibkr(std::string_view type);
std::string time_in_force_to_ibkr(std::string_view tif);
std::string side_to_ibkr(std::string_view side);

// What orders, lookups and quotes trade: a US stock routed by SMART, in USD.
tws::Contract stock_contract(const std::string& symbol);

// "STK" → "Stock" …; an unknown code X gives Other("X").
std::string security_type_name(std::string_view code);

// An account code as an account; codes of paper-trading accounts begin with "DU".
Account account_from_ibkr(const std::string& code);

// A limit price as TWS reports it, or nothing when it carries none: the "unset" sentinel, and
// the 0.0 that TWS puts into orders without a limit (market and stop orders).
std::optional<double> reported_limit_price(double price, std::string_view order_type);

// A number TWS may report as its "unset" sentinel (the largest double), or as something that is
// no number at all.
std::optional<double> reported_number(double value);

}  // namespace kestrel::ibkr
