/*
 * Maps the texts TWS uses for order statuses, order types, time in force, actions and security
 * types to broker-neutral texts, and maps the few kinds that are sent back to TWS texts. It also
 * turns raw TWS numbers into optionals. Each function depends only on its arguments and shares no
 * state, so they can be called in any order.
 */
#include "translate.hpp"

#include <cctype>
#include <cmath>
#include <limits>

namespace kestrel::ibkr {

std::string normalize_order_status(std::string_view status) {
    if (status == "ApiPending" || status == "PendingSubmit" || status == "PreSubmitted") {
        return "PENDING";
    }
    if (status == "Submitted") return "WORKING";
    if (status == "Filled") return "FILLED";
    // The status mapping and the cancel wait use the same is_cancelled_status test, so they agree
    // on both "Cancelled" and "ApiCancelled".
    if (is_cancelled_status(status)) return "CANCELLED";
    if (status == "Inactive") return "REJECTED";
    // Unlisted statuses pass through upper-cased, so "PendingCancel" becomes "PENDINGCANCEL".
    std::string upper(status);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

bool is_cancelled_status(std::string_view status) {
    return status == "Cancelled" || status == "ApiCancelled";
}

std::string order_type_from_ibkr(std::string_view type) {
    if (type == "MKT") return "MARKET";
    if (type == "LMT") return "LIMIT";
    if (type == "STP") return "STOP";
    if (type == "STP LMT") return "STOP_LIMIT";
    return std::string(type);
}

std::string time_in_force_from_ibkr(std::string_view tif) {
    // Any other text, such as "OPG" or an empty one, reads as "DAY".
    if (tif == "GTC" || tif == "IOC" || tif == "GTD") return std::string(tif);
    return "DAY";
}

std::string side_from_ibkr(std::string_view action) { return action == "BUY" ? "BUY" : "SELL"; }

std::optional<std::string> order_type_to_ibkr(std::string_view type) {
    if (type == "MARKET") return "MKT";
    if (type == "LIMIT") return "LMT";
    return std::nullopt;
}

std::string time_in_force_to_ibkr(std::string_view tif) {
    // GTD is read in but never sent: it goes out as "DAY", like any other unlisted text.
    if (tif == "GTC" || tif == "IOC") return std::string(tif);
    return "DAY";
}

// Only the exact text "BUY" buys; "buy" or an empty side goes out as "SELL".
std::string side_to_ibkr(std::string_view side) { return side == "BUY" ? "BUY" : "SELL"; }

tws::Contract stock_contract(const std::string& symbol) {
    tws::Contract contract;
    contract.symbol = symbol;
    contract.sec_type = "STK";
    contract.exchange = "SMART";
    contract.currency = "USD";
    return contract;
}

std::string security_type_name(std::string_view code) {
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"STK", "Stock"},         {"OPT", "Option"},      {"FUT", "Future"}, {"IND", "Index"},
        {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},  {"BAG", "Spread"}, {"WAR", "Warrant"},
        {"BOND", "Bond"},         {"CMDTY", "Commodity"}, {"NEWS", "News"},  {"FUND", "MutualFund"},
        {"CRYPTO", "Crypto"},     {"CFD", "CFD"},
    };
    for (const auto& [tws, name] : kNames) {
        if (tws == code) return std::string(name);
    }
    // An unlisted code keeps its text in the result, so "XYZ" gives Other("XYZ").
    return "Other(\"" + std::string(code) + "\")";
}

Account account_from_ibkr(const std::string& code) {
    Account account;
    account.id = code;
    account.account_code = code;
    account.currency = "USD";
    account.paper_money = code.starts_with("DU");
    return account;
}

std::optional<double> reported_number(double value) {
    // NaN, both infinities and the largest double all read as nothing.
    if (!std::isfinite(value) || value == std::numeric_limits<double>::max()) return std::nullopt;
    return value;
}

std::optional<double> reported_limit_price(double price, std::string_view order_type) {
    auto value = reported_number(price);
    // "STP LMT" contains "LMT", so a stop-limit order counts as carrying a limit.
    const bool carries_limit = order_type.find("LMT") != std::string_view::npos;
    // A "STP" order reporting 0.0 gives nothing, while an "LMT" order reporting 0.0 keeps 0.0.
    if (value && *value == 0.0 && !carries_limit) return std::nullopt;
    return value;
}

}  // namespace kestrel::ibkr
