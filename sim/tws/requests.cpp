/*
 * Decodes one received request's fields into a Request. decode_request reads the message id and
 * picks the layout for that id and the connection's server version. A Reader then walks the fields
 * in order, storing each under its API name. Later fields depend on earlier ones such as secType,
 * the order type or counts, so layouts read back what the Reader already stored. A problem is kept
 * as the first error text, and the Request accessors turn stored text into optional numbers,
 * treating TWS's unset values as absent.
 */
#include "requests.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "fields.hpp"
#include "versions.hpp"

namespace kestrel::sim::tws {
namespace {

// Empty text is accepted and reads as zero in Reader::integer. decode_request adds its own
// emptiness check for the message id.
bool is_integer(std::string_view text) {
    if (text.empty()) return true;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

bool is_number(std::string_view text) {
    // Empty, "Infinity" and "-Infinity" are accepted. Any other text must parse fully to a finite
    // double, so "nan" or "1e999" fail.
    if (text.empty() || text == "Infinity" || text == "-Infinity") return true;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size() && std::isfinite(value);
}

// Reads fields in order, recording each under its name; the first problem sticks.
class Reader {
  public:
    // The Reader keeps a span over the fields and a reference to the Request, so both must outlive
    // it.
    Reader(std::span<const std::string_view> fields, Request& out) : fields_(fields), out_(out) {}

    // Once a problem is recorded, every read returns empty and stores nothing. The remaining reads
    // in a layout then run to the end without adding errors.
    std::string_view text(const std::string& name) {
        if (!out_.ok()) return {};
        if (at_ >= fields_.size()) {
            fail(fmt::format("missing field {}", name));
            return {};
        }
        std::string_view value = fields_[at_++];
        // A repeated name overwrites the stored value.
        out_.fields[name] = std::string(value);
        return value;
    }
    std::int64_t integer(const std::string& name) {
        std::string_view value = text(name);
        if (!is_integer(value)) fail(fmt::format("field {} is not an integer", name));
        std::int64_t n = 0;
        // Empty text leaves n at 0.
        std::from_chars(value.data(), value.data() + value.size(), n);
        return n;
    }
    double number(const std::string& name) {
        std::string_view value = text(name);
        if (!is_number(value)) fail(fmt::format("field {} is not a number", name));
        // HUGE_VAL is positive infinity. Other text goes through from_chars, and empty text gives
        // 0.
        if (value == "Infinity") return HUGE_VAL;
        double d = 0;
        std::from_chars(value.data(), value.data() + value.size(), d);
        return d;
    }
    bool flag(const std::string& name) {
        std::string_view value = text(name);
        // Empty text reads as false without an error, and only "1" is true.
        if (value != "0" && value != "1" && !value.empty())
            fail(fmt::format("field {} is not 0 or 1", name));
        return value == "1";
    }
    void finish() {
        // Leftover fields are a problem: the layout must consume every field the message carried.
        if (out_.ok() && at_ < fields_.size())
            fail(fmt::format("{} unexpected field(s) after the last one", fields_.size() - at_));
    }
    // Only the first reason is kept; later ones are dropped.
    void fail(std::string why) {
        if (out_.ok()) out_.error = std::move(why);
    }

  private:
    std::span<const std::string_view> fields_;
    std::size_t at_ = 1;  // the message id is read by the caller
    Request& out_;
};

// with_sec_id adds the two security-id fields. placeOrder carries them inside the contract, while
// reqContractDetails reads them separately after includeExpired.
void contract_fields(Reader& r, bool with_sec_id) {
    r.integer("conId");
    r.text("symbol");
    r.text("secType");
    r.text("lastTradeDateOrContractMonth");
    r.number("strike");
    r.text("right");
    r.text("multiplier");
    r.text("exchange");
    r.text("primaryExchange");
    r.text("currency");
    r.text("localSymbol");
    r.text("tradingClass");
    if (with_sec_id) {
        r.text("secIdType");
        r.text("secId");
    }
}

void delta_neutral_contract(Reader& r) {
    // The three delta-neutral fields follow only when the presence flag is 1.
    if (r.flag("deltaNeutralContractPresent")) {
        r.integer("deltaNeutralContract.conId");
        r.number("deltaNeutralContract.delta");
        r.number("deltaNeutralContract.price");
    }
}

void tag_values(Reader& r, const std::string& what) {
    // A count outside 0..1000 stops decoding with an error. After an earlier failure the count
    // reads as 0 and the loop is skipped.
    std::int64_t count = r.integer(what + "Count");
    if (count < 0 || count > 1000) return r.fail(fmt::format("bad {} count", what));
    for (std::int64_t i = 0; i < count; ++i) {
        r.text(fmt::format("{}{}.tag", what, i));
        r.text(fmt::format("{}{}.value", what, i));
    }
}

void place_order(Reader& r, int v, Request& out) {
    // The field order below must match the client's send order exactly. One read too many or too
    // few shifts every later name, which usually ends in a type error or leftover fields.
    r.integer("orderId");  // no version field from 145 on
    contract_fields(r, true);
    r.text("action");
    r.number("totalQuantity");
    std::string order_type(r.text("orderType"));
    r.number("lmtPrice");
    r.number("auxPrice");
    r.text("tif");
    r.text("ocaGroup");
    r.text("account");
    r.text("openClose");
    r.integer("origin");
    r.text("orderRef");
    r.flag("transmit");
    r.integer("parentId");
    r.flag("blockOrder");
    r.flag("sweepToFill");
    r.integer("displaySize");
    r.integer("triggerMethod");
    r.flag("outsideRth");
    r.flag("hidden");
    // out.text reads back the secType that contract_fields just stored. A combo (BAG) contract
    // therefore brings its legs, leg prices and routing parameters here.
    if (out.text("secType") == "BAG") {
        std::int64_t legs = r.integer("comboLegsCount");
        if (legs < 0 || legs > 100) return r.fail("bad comboLegsCount");
        for (std::int64_t i = 0; i < legs; ++i) {
            // Leg fields are named comboLeg0.conId, comboLeg0.ratio and so on.
            auto leg = [&](const char* field) { return fmt::format("comboLeg{}.{}", i, field); };
            r.integer(leg("conId"));
            r.integer(leg("ratio"));
            r.text(leg("action"));
            r.text(leg("exchange"));
            r.integer(leg("openClose"));
            r.integer(leg("shortSaleSlot"));
            r.text(leg("designatedLocation"));
            r.integer(leg("exemptCode"));
        }
        std::int64_t prices = r.integer("orderComboLegsCount");
        if (prices < 0 || prices > 100) return r.fail("bad orderComboLegsCount");
        for (std::int64_t i = 0; i < prices; ++i) r.number(fmt::format("orderComboLeg{}.price", i));
        tag_values(r, "smartComboRoutingParams");
    }
    r.text("sharesAllocation");
    r.number("discretionaryAmt");
    r.text("goodAfterTime");
    r.text("goodTillDate");
    r.text("faGroup");
    r.text("faMethod");
    r.text("faPercentage");
    // faProfile is only read below ver::kFaProfileDesupport.
    if (v < ver::kFaProfileDesupport) r.text("faProfile");
    r.text("modelCode");
    r.integer("shortSaleSlot");
    r.text("designatedLocation");
    r.integer("exemptCode");
    r.integer("ocaType");
    r.text("rule80A");
    r.text("settlingFirm");
    r.flag("allOrNone");
    r.integer("minQty");
    r.number("percentOffset");
    r.flag("eTradeOnly");
    r.flag("firmQuoteOnly");
    r.number("nbboPriceCap");
    r.integer("auctionStrategy");
    r.number("startingPrice");
    r.number("stockRefPrice");
    r.number("delta");
    r.number("stockRangeLower");
    r.number("stockRangeUpper");
    r.flag("overridePercentageConstraints");
    r.number("volatility");
    r.integer("volatilityType");
    // Any non-empty order type here, "None" included, brings eight more fields.
    bool delta_neutral = !r.text("deltaNeutralOrderType").empty();
    // deltaNeutralAuxPrice is read whatever the delta-neutral order type.
    r.number("deltaNeutralAuxPrice");
    if (delta_neutral) {
        r.integer("deltaNeutralConId");
        r.text("deltaNeutralSettlingFirm");
        r.text("deltaNeutralClearingAccount");
        r.text("deltaNeutralClearingIntent");
        r.text("deltaNeutralOpenClose");
        r.flag("deltaNeutralShortSale");
        r.integer("deltaNeutralShortSaleSlot");
        r.text("deltaNeutralDesignatedLocation");
    }
    r.flag("continuousUpdate");
    r.integer("referencePriceType");
    r.number("trailStopPrice");
    r.number("trailingPercent");
    r.integer("scaleInitLevelSize");
    r.integer("scaleSubsLevelSize");
    double increment = r.number("scalePriceIncrement");
    // The seven scale fields follow only a positive increment. The 1e300 bound keeps TWS's unset
    // number, about 1.8e308, from counting as one.
    if (increment > 0 && std::isfinite(increment) && increment < 1e300) {
        r.number("scalePriceAdjustValue");
        r.integer("scalePriceAdjustInterval");
        r.number("scaleProfitOffset");
        r.flag("scaleAutoReset");
        r.integer("scaleInitPosition");
        r.integer("scaleInitFillQty");
        r.flag("scaleRandomPercent");
    }
    r.text("scaleTable");
    r.text("activeStartTime");
    r.text("activeStopTime");
    // hedgeParam follows only a non-empty hedgeType, just as algoParams follows only a non-empty
    // algoStrategy below.
    if (!r.text("hedgeType").empty()) r.text("hedgeParam");
    r.flag("optOutSmartRouting");
    r.text("clearingAccount");
    r.text("clearingIntent");
    r.flag("notHeld");
    delta_neutral_contract(r);
    if (!r.text("algoStrategy").empty()) tag_values(r, "algoParams");
    r.text("algoId");
    r.flag("whatIf");
    r.text("orderMiscOptions");
    r.flag("solicited");
    r.flag("randomizeSize");
    r.flag("randomizePrice");
    // PEG BENCH orders carry five reference fields.
    if (order_type == "PEG BENCH") {
        r.integer("referenceContractId");
        r.flag("isPeggedChangeAmountDecrease");
        r.number("peggedChangeAmount");
        r.number("referenceChangeAmount");
        r.text("referenceExchangeId");
    }
    std::int64_t conditions = r.integer("conditionsCount");
    // Any order condition ends decoding with an error, so the condition fields are never read.
    if (conditions != 0) return r.fail("order conditions are not simulated");
    r.text("adjustedOrderType");
    r.number("triggerPrice");
    r.number("lmtPriceOffset");
    r.number("adjustedStopPrice");
    r.number("adjustedStopLimitPrice");
    r.number("adjustedTrailingAmount");
    r.integer("adjustableTrailingUnit");
    r.text("extOperator");
    r.text("softDollarTier.name");
    r.text("softDollarTier.value");
    r.number("cashQty");
    r.text("mifid2DecisionMaker");
    r.text("mifid2DecisionAlgo");
    r.text("mifid2ExecutionTrader");
    r.text("mifid2ExecutionAlgo");
    r.flag("dontUseAutoPriceForHedge");
    r.flag("isOmsContainer");
    r.flag("discretionaryUpToLimitPrice");
    r.flag("usePriceMgmtAlgo");
    // Each of these fields is read only at or above its own version constant.
    if (v >= ver::kDuration) r.integer("duration");
    if (v >= ver::kPostToAts) r.integer("postToAts");
    if (v >= ver::kAutoCancelParent) r.flag("autoCancelParent");
    if (v >= ver::kAdvancedOrderReject) r.text("advancedErrorOverride");
    if (v >= ver::kManualOrderTime) r.text("manualOrderTime");
    // From ver::kPegBestPegMidOffsets on, IBKRATS orders add minTradeQty, and PEG BEST adds
    // minCompeteSize and competeAgainstBestOffset. The two mid offsets follow for PEG MID, or for
    // PEG BEST when that offset is infinite (sent as "Infinity").
    if (v >= ver::kPegBestPegMidOffsets) {
        bool mid_offsets = order_type == "PEG MID";
        if (out.text("exchange") == "IBKRATS") r.integer("minTradeQty");
        if (order_type == "PEG BEST") {
            r.integer("minCompeteSize");
            mid_offsets = std::isinf(r.number("competeAgainstBestOffset"));
        }
        if (mid_offsets) {
            r.number("midOffsetAtWhole");
            r.number("midOffsetAtHalf");
        }
    }
    if (v >= ver::kCustomerAccount) r.text("customerAccount");
    if (v >= ver::kProfessionalCustomer) r.flag("professionalCustomer");
    // The RFQ fields exist only from ver::kRfqFields up to, but not including,
    // ver::kUndoRfqFields.
    if (v >= ver::kRfqFields && v < ver::kUndoRfqFields) {
        r.text("externalUserId");
        r.integer("manualOrderIndicatorRfq");
    }
    if (v >= ver::kIncludeOvernight) r.flag("includeOvernight");
    if (v >= ver::kCmeTaggingFields) r.integer("manualOrderIndicator");
}

void cancel_order(Reader& r, int v) {
    // The leading version field is gone from ver::kCmeTaggingFields on, and two tagging fields are
    // added at the end instead.
    if (v < ver::kCmeTaggingFields) r.integer("version");
    r.integer("orderId");
    if (v >= ver::kManualOrderTime) r.text("manualOrderCancelTime");
    if (v >= ver::kRfqFields && v < ver::kUndoRfqFields) {
        r.text("extOperatorRfq");
        r.text("externalUserId");
        r.integer("manualOrderIndicatorRfq");
    }
    if (v >= ver::kCmeTaggingFields) {
        r.text("extOperator");
        r.integer("manualOrderIndicator");
    }
}

void market_data(Reader& r, Request& out) {
    r.integer("version");
    r.integer("tickerId");
    r.integer("conId");
    r.text("symbol");
    r.text("secType");
    r.text("lastTradeDateOrContractMonth");
    r.number("strike");
    r.text("right");
    r.text("multiplier");
    r.text("exchange");
    r.text("primaryExchange");
    r.text("currency");
    r.text("localSymbol");
    r.text("tradingClass");
    // Market-data combo legs carry four fields each, fewer than the eight of an order's legs.
    if (out.text("secType") == "BAG") {
        std::int64_t legs = r.integer("comboLegsCount");
        if (legs < 0 || legs > 100) return r.fail("bad comboLegsCount");
        for (std::int64_t i = 0; i < legs; ++i) {
            r.integer(fmt::format("comboLeg{}.conId", i));
            r.integer(fmt::format("comboLeg{}.ratio", i));
            r.text(fmt::format("comboLeg{}.action", i));
            r.text(fmt::format("comboLeg{}.exchange", i));
        }
    }
    delta_neutral_contract(r);
    r.text("genericTickList");
    r.flag("snapshot");
    r.flag("regulatorySnapshot");
    r.text("mktDataOptions");
}

void contract_details(Reader& r, int v) {
    r.integer("version");
    r.integer("reqId");
    contract_fields(r, false);
    r.flag("includeExpired");
    r.text("secIdType");
    r.text("secId");
    // issuerId is read only from ver::kBondIssuerId on.
    if (v >= ver::kBondIssuerId) r.text("issuerId");
}

// Gives the API name recorded with each request. Ids not listed come back as "unknown", but
// decode_request still stores their fields raw.
const char* name_of(int id) {
    switch (id) {
        case 1:
            return "reqMktData";
        case 2:
            return "cancelMktData";
        case 3:
            return "placeOrder";
        case 4:
            return "cancelOrder";
        case 5:
            return "reqOpenOrders";
        case 6:
            return "reqAccountUpdates";
        case 7:
            return "reqExecutions";
        case 8:
            return "reqIds";
        case 9:
            return "reqContractDetails";
        case 15:
            return "reqAutoOpenOrders";
        case 16:
            return "reqAllOpenOrders";
        case 17:
            return "reqManagedAccts";
        case 49:
            return "reqCurrentTime";
        case 58:
            return "reqGlobalCancel";
        case 59:
            return "reqMarketDataType";
        case 61:
            return "reqPositions";
        case 62:
            return "reqAccountSummary";
        case 63:
            return "cancelAccountSummary";
        case 64:
            return "cancelPositions";
        case 71:
            return "startApi";
        case 81:
            return "reqMatchingSymbols";
        case 92:
            return "reqPnL";
        case 93:
            return "cancelPnL";
        default:
            return "unknown";
    }
}

}  // namespace

std::string Request::text(const char* name) const {
    auto it = fields.find(name);
    // A missing field, or one that is not a string such as the raw array, reads as empty.
    if (it == fields.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::optional<std::int64_t> Request::integer(const char* name) const {
    std::string value = text(name);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Empty text and TWS's unset integer 2147483647 both read as absent, as does anything that is
    // not wholly an integer.
    if (value.empty() || value == kUnsetInt || ec != std::errc{} ||
        end != value.data() + value.size())
        return std::nullopt;
    return n;
}

std::optional<double> Request::number(const char* name) const {
    std::string value = text(name);
    double d = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), d);
    // Values at or above 1e300 are absent, which covers the unset double written as
    // 1.7976931348623157E308.
    if (value.empty() || ec != std::errc{} || end != value.data() + value.size() || d >= 1e300)
        return std::nullopt;
    return d;
}

Request decode_request(std::span<const std::string_view> fields, int v) {
    Request out;
    // is_integer accepts empty text, so an empty id is refused separately here.
    if (fields.empty() || !is_integer(fields[0]) || fields[0].empty()) {
        out.name = "unknown";
        out.error = "the message id is not a number";
        return out;
    }
    std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), out.id);
    // The name is set before decoding, so even a failed request is labelled.
    out.name = name_of(out.id);
    // The Reader starts at field 1 because the id in field 0 was read here.
    Reader r(fields, out);
    switch (out.id) {
        case 1:
            market_data(r, out);
            break;
        case 2:
            r.integer("version");
            r.integer("tickerId");
            break;
        case 3:
            place_order(r, v, out);
            break;
        case 4:
            cancel_order(r, v);
            break;
        case 5:
        // These requests carry only a version field.
        case 16:
        case 17:
        case 49:
        case 61:
        case 64:
            r.integer("version");
            break;
        case 6:
            r.integer("version");
            r.flag("subscribe");
            r.text("acctCode");
            break;
        case 7:
            r.integer("version");
            r.integer("reqId");
            r.integer("clientId");
            r.text("acctCode");
            r.text("time");
            r.text("symbol");
            r.text("secType");
            r.text("exchange");
            r.text("side");
            break;
        case 8:
            r.integer("version");
            r.integer("numIds");
            break;
        case 9:
            contract_details(r, v);
            break;
        case 15:
            r.integer("version");
            r.flag("autoBind");
            break;
        case 58:
            // reqGlobalCancel sends a version field below ver::kCmeTaggingFields, and the two
            // tagging fields from it on.
            if (v < ver::kCmeTaggingFields) {
                r.integer("version");
            } else {
                r.text("extOperator");
                r.integer("manualOrderIndicator");
            }
            break;
        case 59:
            r.integer("version");
            r.integer("marketDataType");
            break;
        case 62:
            r.integer("version");
            r.integer("reqId");
            r.text("groupName");
            r.text("tags");
            break;
        case 63:
            r.integer("version");
            r.integer("reqId");
            break;
        case 71:
            r.integer("version");
            r.integer("clientId");
            r.text("optionalCapabilities");
            break;
        case 81:
            // reqMatchingSymbols, reqPnL and cancelPnL carry no version field.
            r.integer("reqId");
            r.text("pattern");
            break;
        case 92:
            r.integer("reqId");
            r.text("account");
            r.text("modelCode");
            break;
        case 93:
            r.integer("reqId");
            break;
        // Unknown ids keep every field after the id as a "raw" array and return early. finish
        // never runs for them, so no error is recorded here.
        default: {
            nlohmann::ordered_json raw = nlohmann::ordered_json::array();
            for (std::size_t i = 1; i < fields.size(); ++i) raw.push_back(std::string(fields[i]));
            out.fields["raw"] = std::move(raw);
            return out;
        }
    }
    // Every known layout ends here, so extra fields show up as an error.
    r.finish();
    return out;
}

}  // namespace kestrel::sim::tws
