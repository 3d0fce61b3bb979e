/*
 * Names the server versions at which message layouts change, as compile-time int constants. Values
 * rise strictly in declaration order, with gaps for versions that have no named change. This lets
 * each name serve as a threshold to compare a server version with.
 */
#pragma once

// Server versions at which message layouts change (the names TWS's public clients use).

namespace tws::version {

// This is the lowest named version. It is distinct from kFractionalSizeSupport, which is a later
// threshold.
inline constexpr int kFractionalPositions = 101;
inline constexpr int kPeggedToBenchmark = 102;
inline constexpr int kModelsSupport = 103;
inline constexpr int kExtOperator = 105;
inline constexpr int kSoftDollarTier = 106;
inline constexpr int kMatchingSymbols = 108;
inline constexpr int kPastLimit = 109;
inline constexpr int kMdSizeMultiplier = 110;
inline constexpr int kCashQty = 111;
inline constexpr int kSmartComponents = 114;
inline constexpr int kAggGroup = 121;
inline constexpr int kUnderlyingInfo = 122;
inline constexpr int kMarketRules = 126;
inline constexpr int kPnl = 127;
inline constexpr int kUnrealizedPnl = 129;
inline constexpr int kMarketCapPrice = 131;
inline constexpr int kPreOpenBidAsk = 132;
inline constexpr int kRealExpirationDate = 134;
inline constexpr int kRealizedPnl = 135;
inline constexpr int kLastLiquidity = 136;
inline constexpr int kDecisionMaker = 138;
inline constexpr int kMifidExecution = 139;
inline constexpr int kAutoPriceForHedge = 141;
inline constexpr int kWhatIfExtFields = 142;
inline constexpr int kOrderContainer = 145;
inline constexpr int kDPegOrders = 148;
inline constexpr int kPriceMgmtAlgo = 151;
inline constexpr int kStockType = 152;
inline constexpr int kUnicodeEscapes = 153;  // non-ASCII text escaped as UTF-16 units
inline constexpr int kDuration = 158;
inline constexpr int kPostToAts = 160;
inline constexpr int kAutoCancelParent = 162;
inline constexpr int kFractionalSizeSupport = 163;
inline constexpr int kSizeRules = 164;
inline constexpr int kAdvancedOrderReject = 166;
inline constexpr int kManualOrderTime = 169;
inline constexpr int kPegBestPegMidOffsets = 170;
inline constexpr int kBondIssuerId = 176;
inline constexpr int kFaProfileDesupport = 177;
inline constexpr int kPendingPriceRevision = 178;
inline constexpr int kFundDataFields = 179;
inline constexpr int kLastTradeDate = 182;
inline constexpr int kCustomerAccount = 183;
inline constexpr int kProfessionalCustomer = 184;
inline constexpr int kBondAccruedInterest = 185;
inline constexpr int kIneligibilityReasons = 186;
// kRfqFields and kUndoRfqFields are separate thresholds, three versions apart, so each names its
// own layout step.
inline constexpr int kRfqFields = 187;
inline constexpr int kIncludeOvernight = 189;
inline constexpr int kUndoRfqFields = 190;
// The two CME tagging steps are consecutive versions; the second adds the fields to open-order
// messages by its name.
inline constexpr int kCmeTaggingFields = 192;
inline constexpr int kCmeTaggingFieldsInOpenOrder = 193;
// This is the highest value here; every other constant is below it.
inline constexpr int kErrorTime = 194;  // first version beyond the announced range

}  // namespace tws::version
