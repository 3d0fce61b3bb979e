#pragma once

#include <optional>
#include <string>

namespace kestrel::dxtrade {

struct OrderRequest {
    std::string account_id;  // empty when the handle has none
    std::string symbol;
    std::string side;
    double quantity = 0;
    std::string order_type;
    std::optional<double> limit_price;
    std::string time_in_force;
    std::optional<std::string> position_effect;
    std::optional<std::string> instrument_id;
    std::optional<std::string> route;
    std::string request_id;
};

// A fresh random version-4 UUID in its lower-case hyphenated form.
std::string random_uuid();

// "gwt-uid-{1000..9999}-{suffix}", the number taken from a fresh random UUID.
std::string gwt_request_id(const std::string& suffix);

// The order payload as compact JSON with sorted members, or "<serialize error: {}>".
std::string order_payload_json(const OrderRequest& order);

// The close-position request as compact JSON, members in the platform's order.
std::string close_position_json(const std::optional<std::string>& account_id,
                                const std::string& position_code, const std::string& symbol,
                                const std::string& request_id);

}  // namespace kestrel::dxtrade
