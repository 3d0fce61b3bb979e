#pragma once

// Reading the domain records from parsed JSON. Only the translation units that decode broker JSON
// include this header (it pulls in simdjson).

#include <simdjson.h>

#include "kestrel/error.hpp"
#include "kestrel/types.hpp"

namespace kestrel::json {

using Value = simdjson::dom::element;
using Object = simdjson::dom::object;

// Reading rules for one member of an object; `Result` fails only where the rule says it may.
std::optional<std::string> text_or_number(Object obj, std::string_view key);
std::optional<double> number_or_absent(Object obj, std::string_view key);
Result<std::optional<std::string>> plain_text(Object obj, std::string_view key);
Result<std::optional<int64_t>> plain_integer(Object obj, std::string_view key);
Result<std::optional<int32_t>> plain_int32(Object obj, std::string_view key);
Result<std::optional<double>> plain_number(Object obj, std::string_view key);
Result<std::optional<bool>> plain_bool(Object obj, std::string_view key);
std::optional<RawJson> raw(Object obj, std::string_view key);

// Whole records; a value that is not an object fails.
Result<Order> read_order(Value v);
Result<OrderLeg> read_order_leg(Value v);
Result<Position> read_position(Value v);
Result<PositionKey> read_position_key(Value v);
Result<Instrument> read_instrument(Value v);
Result<AccountMetrics> read_account_metrics(Value v);

// Parses `text` and reads one record from it (convenience for tests and one-off bodies).
template <typename T>
Result<T> read_from_text(std::string_view text);

}  // namespace kestrel::json
