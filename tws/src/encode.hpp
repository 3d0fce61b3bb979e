#pragma once

// Request encoding: each function returns one complete frame (4-byte big-endian length, then
// NUL-terminated fields) for the negotiated server version. Pure, so tests can compare bytes.

#include <string>
#include <string_view>

#include "tws/records.hpp"

namespace tws::detail {

// The first bytes a client sends: "API\0", then the framed version range ("v100..193").
std::string encode_handshake(int min_version, int max_version);

std::string encode_start_api(int client_id);
std::string encode_req_account_summary(int req_id, std::string_view group, std::string_view tags);
std::string encode_cancel_account_summary(int req_id);
std::string encode_req_positions();
std::string encode_cancel_positions();
std::string encode_req_all_open_orders();
std::string encode_req_pnl(int req_id, std::string_view account, std::string_view model_code);
std::string encode_cancel_pnl(int req_id);
std::string encode_place_order(int sv, int order_id, const Contract& contract, const Order& order);
std::string encode_req_ids();
std::string encode_req_current_time();
std::string encode_cancel_order(int sv, int order_id, std::string_view manual_cancel_time);
std::string encode_req_matching_symbols(int req_id, std::string_view pattern);
std::string encode_req_contract_details(int sv, int req_id, const Contract& contract);
std::string encode_req_market_data(int sv, int req_id, const Contract& contract,
                                   std::string_view generic_ticks, bool snapshot);
std::string encode_cancel_market_data(int req_id);
std::string encode_req_market_data_type(int type);

}  // namespace tws::detail
