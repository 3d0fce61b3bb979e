/*
 * Holds the message ids that open every payload. Ids in `in` are read from received messages, and
 * ids in `out` are written first by the encoders.
 */
#pragma once

// Message ids of the TWS API socket protocol.

namespace tws::in {
// Incoming ids, which the decoders match against the first field of a received payload.
inline constexpr int kTickPrice = 1;
inline constexpr int kTickSize = 2;
inline constexpr int kOrderStatus = 3;
inline constexpr int kErrorMessage = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kExecutionData = 11;
inline constexpr int kManagedAccounts = 15;
inline constexpr int kTickGeneric = 45;
inline constexpr int kTickString = 46;
inline constexpr int kCurrentTime = 49;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kExecutionDataEnd = 55;
inline constexpr int kTickSnapshotEnd = 57;
inline constexpr int kMarketDataType = 58;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPositionData = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kPnl = 94;
inline constexpr int kLastKnown = 108;  // highest id a server up to version 193 sends
}  // namespace tws::in

namespace tws::out {
// Outgoing ids. The same number can mean different messages in each direction: 1 is kTickPrice
// when received but kReqMktData when sent, and 49 is kCurrentTime in but kReqCurrentTime out.
inline constexpr int kReqMktData = 1;
inline constexpr int kCancelMktData = 2;
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqIds = 8;
inline constexpr int kReqCurrentTime = 49;
inline constexpr int kReqContractData = 9;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqMarketDataType = 59;
inline constexpr int kReqPositions = 61;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
inline constexpr int kStartApi = 71;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnl = 92;
inline constexpr int kCancelPnl = 93;
}  // namespace tws::out
