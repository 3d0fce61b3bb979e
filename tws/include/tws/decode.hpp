#pragma once

// The pure message decoder: one frame's payload (the bytes after the 4-byte length) in, one
// message out, at the negotiated server version. No I/O, no state; the reader thread, the
// fuzz target and the benchmark call it directly.

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tws/records.hpp"
#include "tws/result.hpp"

namespace tws {

namespace msg {

struct ManagedAccounts {
    std::vector<std::string> accounts;  // empty entries left out
};
struct NextValidId {
    int order_id = 0;
};
struct Error {
    Notice notice;
};
struct AccountSummary {
    int req_id = 0;
    AccountSummaryRow row;
};
struct AccountSummaryEnd {
    int req_id = 0;
};
struct Position {
    PositionRow row;
};
struct PositionEnd {};
struct OpenOrderEnd {};
struct Pnl {
    int req_id = 0;
    PnlUpdate update;
};
struct SymbolSamples {
    int req_id = 0;
    std::vector<ContractDescription> descriptions;
};
struct ContractData {
    int req_id = 0;
    ContractDetails details;
};
struct ContractDataEnd {
    int req_id = 0;
};
struct ExecutionDataEnd {
    int req_id = 0;
};
struct Tick {
    int req_id = 0;
    MarketData data;
};
struct TickSnapshotEnd {
    int req_id = 0;
};
struct CurrentTime {
    long long time = 0;
};
// A message id the client knows but has no use for; decoded no further.
struct Ignored {
    int message_id = 0;
};

}  // namespace msg

using Message =
    std::variant<msg::ManagedAccounts, msg::NextValidId, msg::Error, OrderStatus, OpenOrder,
                 Execution, CommissionReport, msg::OpenOrderEnd, msg::ExecutionDataEnd,
                 msg::AccountSummary, msg::AccountSummaryEnd, msg::Position, msg::PositionEnd,
                 msg::Pnl, msg::SymbolSamples, msg::ContractData, msg::ContractDataEnd, msg::Tick,
                 msg::TickSnapshotEnd, msg::CurrentTime, msg::Ignored>;

// Decodes one payload: NUL-terminated fields, the first the message id. An unknown id, a
// missing field or a field that does not parse gives an Error naming the message and field.
Result<Message> decode(std::span<const char> payload, int server_version);

}  // namespace tws
