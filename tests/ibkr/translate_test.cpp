// The pure conversions of the IBKR connector: TWS texts to our texts and back, account codes,
// summary rows to metrics, order-id parsing and the connection-failure hints.
#include "../../core/src/ibkr/translate.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "../../core/src/ibkr/metrics.hpp"
#include "../../core/src/ibkr/texts.hpp"

namespace kestrel::ibkr {
namespace {

// Checks the connector's pure conversions against fixed tables. Each table row pairs an input with
// its expected output and is looped through with the input streamed into the failure message, so a
// failing row names itself. Reading from TWS falls back to a default for unknown or differently
// cased text, while order_type_to_ibkr returns an empty optional for anything it cannot send. The
// summary tests feed rows to a collector bound to one account and read a single metrics result,
// and the P&L tests lay an update over an optional summary.
TEST(IbkrTranslate, StatusesTypesTimesInForceAndSides) {
    // Matching is case sensitive: lowercase "submitted" is not taken as WORKING but is expected
    // back uppercased as "SUBMITTED", and the empty text stays empty.
    const std::pair<const char*, const char*> statuses[] = {
        {"ApiPending", "PENDING"},
        {"PendingSubmit", "PENDING"},
        {"PreSubmitted", "PENDING"},
        {"Submitted", "WORKING"},
        {"Filled", "FILLED"},
        {"Cancelled", "CANCELLED"},
        {"ApiCancelled", "CANCELLED"},
        {"Inactive", "REJECTED"},
        {"PendingCancel", "PENDINGCANCEL"},
        {"submitted", "SUBMITTED"},
        {"", ""},
    };
    for (auto [tws, ours] : statuses) EXPECT_EQ(normalize_order_status(tws), ours) << tws;

    // Unknown types pass through unchanged, as "lmt" shows, instead of being uppercased the way
    // statuses are.
    const std::pair<const char*, const char*> types[] = {
        {"MKT", "MARKET"},         {"LMT", "LIMIT"},   {"STP", "STOP"},
        {"STP LMT", "STOP_LIMIT"}, {"TRAIL", "TRAIL"}, {"lmt", "lmt"},
    };
    for (auto [tws, ours] : types) EXPECT_EQ(order_type_from_ibkr(tws), ours) << tws;

    // Only GTC, IOC and GTD are kept; every other code here, lowercase "gtc" included, falls back
    // to DAY.
    const std::pair<const char*, const char*> tifs[] = {
        {"GTC", "GTC"}, {"IOC", "IOC"}, {"GTD", "GTD"}, {"DAY", "DAY"}, {"OPG", "DAY"},
        {"FOK", "DAY"}, {"DTC", "DAY"}, {"AUC", "DAY"}, {"gtc", "DAY"},
    };
    for (auto [tws, ours] : tifs) EXPECT_EQ(time_in_force_from_ibkr(tws), ours) << tws;

    EXPECT_EQ(side_from_ibkr("BUY"), "BUY");
    // Only the exact text "BUY" is a buy; every other text in this list, lowercase "buy" included,
    // is read as a sell.
    for (const char* sell : {"SELL", "SSHORT", "SLONG", "buy"}) {
        EXPECT_EQ(side_from_ibkr(sell), "SELL") << sell;
    }

    EXPECT_EQ(order_type_to_ibkr("MARKET"), "MKT");
    EXPECT_EQ(order_type_to_ibkr("LIMIT"), "LMT");
    // Only MARKET and LIMIT can be sent; anything else, lowercase "limit" and the empty text
    // included, gives an empty optional rather than a fallback.
    for (const char* unsupported : {"STOP", "STOP_LIMIT", "limit", ""}) {
        EXPECT_FALSE(order_type_to_ibkr(unsupported)) << unsupported;
    }
    // Going out, only GTC and IOC are kept and everything else becomes DAY, GTD included, although
    // GTD is kept when it comes in from TWS.
    EXPECT_EQ(time_in_force_to_ibkr("GTC"), "GTC");
    EXPECT_EQ(time_in_force_to_ibkr("IOC"), "IOC");
    EXPECT_EQ(time_in_force_to_ibkr("gtc"), "DAY");
    EXPECT_EQ(time_in_force_to_ibkr("GTD"), "DAY");
    // Going out, only the exact "BUY" is a buy; "sell" and lowercase "buy" are both sent as SELL.
    EXPECT_EQ(side_to_ibkr("BUY"), "BUY");
    EXPECT_EQ(side_to_ibkr("sell"), "SELL");
    EXPECT_EQ(side_to_ibkr("buy"), "SELL");
}

TEST(IbkrTranslate, SecurityTypeNames) {
    // Known codes get a readable name; any other code, even the empty one, is wrapped as Other
    // with the code in quotes, which is why the table escapes them.
    const std::pair<const char*, const char*> names[] = {
        {"STK", "Stock"},       {"OPT", "Option"},        {"FUT", "Future"},
        {"IND", "Index"},       {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},
        {"BAG", "Spread"},      {"WAR", "Warrant"},       {"BOND", "Bond"},
        {"CMDTY", "Commodity"}, {"NEWS", "News"},         {"FUND", "MutualFund"},
        {"CRYPTO", "Crypto"},   {"CFD", "CFD"},           {"IOPT", "Other(\"IOPT\")"},
        {"", "Other(\"\")"},
    };
    for (auto [code, name] : names) EXPECT_EQ(security_type_name(code), name) << code;
}

TEST(IbkrTranslate, AccountsAndReportedNumbers) {
    // The id and the account code are both the code TWS reported, the currency is USD, and cash
    // type and asset types stay unset.
    Account paper = account_from_ibkr("DU1234567");
    EXPECT_EQ(paper.id, "DU1234567");
    EXPECT_EQ(paper.account_code, "DU1234567");
    EXPECT_EQ(paper.currency, "USD");
    EXPECT_EQ(paper.paper_money, true);
    EXPECT_FALSE(paper.cash_type);
    EXPECT_FALSE(paper.trade_asset_types);
    // Paper money goes by the exact uppercase "DU" prefix: "U1234567" and lowercase "du1" are both
    // live accounts.
    EXPECT_EQ(account_from_ibkr("U1234567").paper_money, false);
    EXPECT_EQ(account_from_ibkr("du1").paper_money, false);

    // TWS marks an unset double with the largest double; reported_number turns that value and NaN
    // into an empty optional but keeps a real 0.0.
    constexpr double kUnset = std::numeric_limits<double>::max();
    EXPECT_FALSE(reported_number(kUnset));
    EXPECT_FALSE(reported_number(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(reported_number(0.0), 0.0);
    // A limit price is reported only for limit order types: a market order's 0.0 is dropped, while
    // 0.0 on LMT is kept as a price, as is 9.0 on "STP LMT".
    EXPECT_FALSE(reported_limit_price(0.0, "MKT"));
    EXPECT_FALSE(reported_limit_price(kUnset, "LMT"));
    EXPECT_EQ(reported_limit_price(12.5, "LMT"), 12.5);
    EXPECT_EQ(reported_limit_price(0.0, "LMT"), 0.0);
    EXPECT_EQ(reported_limit_price(9.0, "STP LMT"), 9.0);
}

TEST(IbkrMetrics, SummaryRowsOfTheAccountBecomeMetrics) {
    // The collector is bound to DU1, so the U2 row with "99" is ignored and cannot fill DU1's
    // empty AvailableFunds.
    SummaryCollector summary("DU1");
    const SummaryRow rows[] = {
        {"DU1", "NetLiquidation", "250.50", "USD"}, {"DU1", "AvailableFunds", "", "USD"},
        {"DU1", "BuyingPower", "N/A", "USD"},       {"DU1", "EquityWithLoanValue", "1000", "USD"},
        {"DU1", "InitMarginReq", "1e3", "USD"},     {"DU1", "MaintMarginReq", "nan", "USD"},
        {"DU1", "TotalCashValue", "12.5x", "USD"},  {"U2", "AvailableFunds", "99", "USD"},
        {"DU1", "AccountType", "INDIVIDUAL", ""},
    };
    // Empty, "N/A", "nan" and "12.5x" all leave their metric unset, while "1e3" is read as 1000.
    for (const auto& row : rows) summary.add(row);
    auto m = summary.metrics();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->netLiquidation, 250.5);
    EXPECT_EQ(m->equity, 1000.0);
    EXPECT_EQ(m->initialMargin, 1000.0);
    EXPECT_FALSE(m->availableFunds);
    EXPECT_FALSE(m->stockBuyingPower);
    EXPECT_FALSE(m->maintenanceMargin);
    EXPECT_FALSE(m->cashWithoutLoan);
    EXPECT_FALSE(m->settledFunds);
    EXPECT_FALSE(m->dayNetPl);
    EXPECT_FALSE(m->dayOpenPl);

    // metrics() is empty when no row of the bound account gave a usable number: DU1's only value
    // here is "N/A", and U2's "5" does not count.
    SummaryCollector other("DU1");
    other.add({"U2", "NetLiquidation", "5", "USD"});
    other.add({"DU1", "NetLiquidation", "N/A", "USD"});
    EXPECT_FALSE(other.metrics());
}

// Ledger rows repeat per currency; the account's own figure is the BASE row wherever it comes.
TEST(IbkrMetrics, LedgerRowsTakeTheBaseCurrencyTotal) {
    // One ledger scenario: the UnrealizedPnL rows to add and the openPl they must produce.
    struct Case {
        std::vector<SummaryRow> rows;
        std::optional<double> open_pl;
    };
    // Traced: a BASE row gives 100 whether it comes first or between others; with no usable BASE
    // row the expected figure is the USD row's 7, which here is also the last row, and a BASE
    // "N/A" is skipped in the same way.
    const Case cases[] = {
        {{{"DU1", "UnrealizedPnL", "100", "BASE"}, {"DU1", "UnrealizedPnL", "80", "EUR"}}, 100},
        {{{"DU1", "UnrealizedPnL", "80", "EUR"},
          {"DU1", "UnrealizedPnL", "100", "BASE"},
          {"DU1", "UnrealizedPnL", "7", "USD"}},
         100},
        {{{"DU1", "UnrealizedPnL", "80", "EUR"}, {"DU1", "UnrealizedPnL", "7", "USD"}}, 7},
        {{{"DU1", "UnrealizedPnL", "N/A", "BASE"}, {"DU1", "UnrealizedPnL", "7", "USD"}}, 7},
    };
    for (const Case& c : cases) {
        SummaryCollector summary("DU1");
        for (const auto& row : c.rows) summary.add(row);
        // Added after each case's rows: the BASE 3 must win over JPY -9 even though JPY comes
        // last.
        summary.add({"DU1", "RealizedPnL", "3", "BASE"});
        summary.add({"DU1", "RealizedPnL", "-9", "JPY"});
        auto m = summary.metrics();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->openPl, c.open_pl);
        EXPECT_EQ(m->dayClosedPl, 3.0);
    }
}

TEST(IbkrMetrics, PnlUpdateOverridesTheSummary) {
    AccountMetrics summary;
    summary.netLiquidation = 10.0;
    summary.openPl = 5.0;
    summary.dayClosedPl = 4.0;
    // The update replaces the summary's P&L fields even with empty values: unrealized nullopt
    // clears openPl, the realized given as {} is expected as a dayClosedPl of 0.0, daily fills
    // dayNetPl, and netLiquidation is left as it was.
    auto m = metrics_with_pnl(summary, {.daily = 1.5, .unrealized = std::nullopt, .realized = {}});
    EXPECT_EQ(m.netLiquidation, 10.0);
    EXPECT_FALSE(m.openPl);
    EXPECT_EQ(m.dayClosedPl, 0.0);
    EXPECT_EQ(m.dayNetPl, 1.5);
    // With no summary there is nothing to keep, so netLiquidation stays empty and only the P&L
    // fields are set.
    auto bare = metrics_with_pnl(std::nullopt, {.daily = 2.0, .unrealized = 3.0, .realized = 4.0});
    EXPECT_FALSE(bare.netLiquidation);
    EXPECT_EQ(bare.openPl, 3.0);
    EXPECT_EQ(bare.dayClosedPl, 4.0);
}

TEST(IbkrTexts, OrderIdParsing) {
    // Accepted are an optional sign followed by digits that fill the whole text and fit int32_t;
    // values past its range, spaces, a lone or doubled sign and decimals give nullopt.
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"17", 17},
        {"+17", 17},
        {"-3", -3},
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483648", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"12 ", std::nullopt},
        {"1.0", std::nullopt},
    };
    // The text is quoted in the failure message so the empty and space-only cases stay visible.
    for (auto [text, id] : cases) EXPECT_EQ(parse_order_id(text), id) << '"' << text << '"';
}

TEST(IbkrTexts, ConnectFailureHints) {
    // Each hint starts with " — " so it can be appended straight after the error text.
    const std::string rejected =
        " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
        "failed). Check that TWS is running and API connections are enabled.";
    const std::string refused = " — is TWS/Gateway running and accepting API connections?";
    // The full text is the address, the client id and the error, followed by the hint chosen from
    // that error.
    EXPECT_EQ(connect_failure_text("127.0.0.1:4002", 2001, "Connection refused"),
              "Failed to connect to TWS/Gateway at 127.0.0.1:4002 (client_id=2001): "
              "Connection refused" +
                  refused);
    // Buffer and reset errors point to a rejected connection, refusal messages point to TWS not
    // listening, and an unmatched error gets an empty hint.
    EXPECT_EQ(connect_failure_hint("failed to fill whole buffer"), rejected);
    EXPECT_EQ(connect_failure_hint("read: connection reset by peer"), rejected);
    EXPECT_EQ(connect_failure_hint("No connection could be made"), refused);
    // The first match wins when a text carries both.
    EXPECT_EQ(connect_failure_hint("connection reset; Connection refused"), rejected);
    EXPECT_EQ(connect_failure_hint("Host not found"), "");
}

}  // namespace
}  // namespace kestrel::ibkr
