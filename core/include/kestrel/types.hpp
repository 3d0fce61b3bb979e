#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrel {

// A JSON value kept as its compact text, so the content survives unchanged without making every
// user of these records pay for a JSON library.
struct RawJson {
    std::string text;
    bool operator==(const RawJson&) const = default;
};

struct OrderLeg {
    std::optional<std::string> instrument;
    std::optional<std::string> positionEffect;
    std::optional<double> price;
    std::optional<double> legRatio;
    std::optional<double> quantity;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<double> averagePrice;
    bool operator==(const OrderLeg&) const = default;
};

struct Order {
    std::optional<std::string> account;
    std::optional<std::string> orderId;
    std::optional<std::string> orderCode;
    std::optional<int64_t> version;
    std::optional<std::string> clientOrderId;
    std::optional<std::string> actionCode;
    std::optional<int64_t> legCount;
    std::optional<std::string> type;
    std::optional<std::string> instrument;
    std::optional<std::string> status;
    std::optional<bool> finalStatus;
    std::optional<std::string> side;
    std::optional<std::string> tif;
    std::optional<std::vector<OrderLeg>> legs;
    std::optional<std::string> issueTime;
    std::optional<std::string> transactionTime;
    std::optional<std::string> orderChainId;
    std::optional<double> quantity;
    std::optional<double> limitPrice;
    std::optional<double> averagePrice;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<std::string> timeInForce;
    std::optional<RawJson> instruments;
    std::optional<int64_t> createdTime;
    std::optional<int64_t> modifiedTime;
    std::optional<int64_t> lastFillTime;
    bool operator==(const Order&) const = default;
};

// An order that no longer changes once built, held by every list that has it (the state, the
// session's orders, the journal's queue) as one copy: with thousands of orders in a session, a
// copy per holder would be most of the program's memory. Never empty; compares by content.
class SharedOrder {
  public:
    SharedOrder();
    SharedOrder(Order order) : order_(std::make_shared<const Order>(std::move(order))) {}
    // Takes an order built in place, so the record is never moved after it was filled.
    explicit SharedOrder(std::shared_ptr<const Order> order);

    const Order& operator*() const { return *order_; }
    const Order* operator->() const { return order_.get(); }
    // The same copy, not merely equal content.
    bool shares(const SharedOrder& other) const { return order_ == other.order_; }

    friend bool operator==(const SharedOrder& a, const SharedOrder& b) {
        return a.shares(b) || *a.order_ == *b.order_;
    }

  private:
    std::shared_ptr<const Order> order_;
};

struct PositionKey {
    std::optional<std::string> instrumentId;
    std::optional<std::string> positionCode;
    bool operator==(const PositionKey&) const = default;
};

struct Position {
    std::optional<std::string> uid;
    std::optional<std::string> accountId;
    std::optional<PositionKey> positionKey;
    std::optional<double> quantity;
    std::optional<double> cost;
    std::optional<double> costBasis;
    std::optional<double> openCost;
    std::optional<double> marginRate;
    std::optional<int64_t> time;
    std::optional<int64_t> modifiedTime;
    std::optional<std::string> userLogin;
    std::optional<RawJson> takeProfit;
    std::optional<RawJson> stopLoss;
    std::optional<std::string> symbol;
    bool operator==(const Position&) const = default;
};

struct Instrument {
    std::optional<std::string> id;
    std::optional<std::string> symbol;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> subtype;
    std::optional<std::string> currency;
    std::optional<int32_t> currencyPrecision;
    std::optional<int32_t> precision;
    std::optional<double> pipsSize;
    std::optional<double> quantityIncrement;
    std::optional<int32_t> quantityPrecision;
    std::optional<double> priceIncrement;
    std::optional<double> lotSize;
    std::optional<double> multiplier;
    std::optional<bool> open;
    std::optional<std::string> tradingHours;
    std::optional<std::map<std::string, std::string>> additionalFields;
    bool operator==(const Instrument&) const = default;
};

struct AccountMetrics {
    std::optional<double> availableFunds;
    std::optional<double> openPl;
    std::optional<double> equity;
    std::optional<double> initialMargin;
    std::optional<double> maintenanceMargin;
    std::optional<double> netLiquidation;
    std::optional<double> cashWithoutLoan;
    std::optional<double> stockBuyingPower;
    std::optional<double> settledFunds;
    std::optional<double> dayClosedPl;
    std::optional<double> dayNetPl;
    std::optional<double> dayOpenPl;
    bool operator==(const AccountMetrics&) const = default;
};

struct Account {
    std::string id;
    std::optional<std::string> account_code;
    std::optional<std::string> cash_type;
    std::optional<std::vector<std::string>> trade_asset_types;
    std::optional<std::string> currency;
    std::optional<bool> paper_money;
    bool operator==(const Account&) const = default;
};

struct PriceQuote {
    std::string symbol;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> last;
    std::optional<int64_t> time;
    bool operator==(const PriceQuote&) const = default;
};

struct SymbolSuggest {
    std::optional<std::string> id;
    std::optional<std::string> symbol;
    std::optional<std::string> description;
    std::optional<std::string> instrument_type;
    bool operator==(const SymbolSuggest&) const = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };

const char* to_string(ShortLocateStatus status);

struct ShortLocateQuote {
    std::string expires_at;
    int64_t quantity = 0;
    double price = 0.0;
    double total_cost = 0.0;
    bool operator==(const ShortLocateQuote&) const = default;
};

struct ShortLocateRequest {
    std::string id;
    std::string symbol;
    std::string destination;
    std::string created_at;
    std::optional<ShortLocateQuote> quote;
    int64_t quantity = 0;
    ShortLocateStatus status = ShortLocateStatus::Pending;
    bool operator==(const ShortLocateRequest&) const = default;
};

// Milliseconds since the Unix epoch as "%Y-%m-%dT%H:%M:%SZ" in UTC (milliseconds dropped);
// empty when the instant is outside the calendar range.
std::string epoch_ms_to_iso(int64_t ms);

// The compact 23-key journal JSON of an order.
std::string order_to_journal_json(const Order& order);

// Shortest round-trip text of a finite double that always reads back as a float ("1.0", not "1").
std::string float_text(double value);

}  // namespace kestrel
