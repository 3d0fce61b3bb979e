#pragma once

// Server versions at which the TWS API socket protocol gained or lost fields. The simulator
// negotiates one of these per connection and encodes and decodes every message at it.
namespace kestrel::sim::tws::ver {

inline constexpr int kLowest = 151;   // oldest version the simulator can speak
inline constexpr int kHighest = 193;  // the last one before the error message gains a time field

inline constexpr int kStockType = 152;
inline constexpr int kUnicodeEscapes = 153;
inline constexpr int kNoDefaultOpenClose = 155;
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
inline constexpr int kLastTradeDate = 182;
inline constexpr int kCustomerAccount = 183;
inline constexpr int kProfessionalCustomer = 184;
inline constexpr int kBondAccruedInterest = 185;
inline constexpr int kIneligibilityReasons = 186;
inline constexpr int kRfqFields = 187;
inline constexpr int kIncludeOvernight = 189;
inline constexpr int kUndoRfqFields = 190;
inline constexpr int kPermIdAsLong = 191;
inline constexpr int kCmeTaggingFields = 192;
inline constexpr int kCmeTaggingFieldsInOpenOrder = 193;

}  // namespace kestrel::sim::tws::ver
