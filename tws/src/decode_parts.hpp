#pragma once

// Decoders of the individual messages, shared by decode.cpp's dispatch. Each reads the fields
// after the message id.

#include "fields.hpp"
#include "tws/decode.hpp"

namespace tws::detail {

OpenOrder decode_open_order(FieldReader& in, int server_version);
OrderStatus decode_order_status(FieldReader& in, int server_version);
Execution decode_execution(FieldReader& in, int server_version);
CommissionReport decode_commission_report(FieldReader& in);

msg::ContractData decode_contract_data(FieldReader& in, int server_version);
msg::SymbolSamples decode_symbol_samples(FieldReader& in, int server_version);
msg::Position decode_position(FieldReader& in);

}  // namespace tws::detail
