/*
 * Checks the text Error::display gives for each error constructor, and the default behaviour of
 * BrokerHandle's optional methods. MinimalHandle overrides only a fixed set of methods with empty
 * results, so every other call reaches the base class defaults.
 */
#include <gtest/gtest.h>

#include "kestrel/broker.hpp"
#include "kestrel/error.hpp"

using namespace kestrel;

TEST(ErrorDisplay, EveryKind) {
    // live_account_guard shows an absent paperMoney as None and a present one as Some(value).
    const std::pair<Error, const char*> cases[] = {
        {Error::config("IBKR client disconnected"), "config error: IBKR client disconnected"},
        {Error::login("bad"), "login failed: bad"},
        {Error::http_status(404, "U", "not found"), "HTTP error: HTTP 404 from U: not found"},
        {Error::websocket("closed"), "WebSocket error: closed"},
        {Error::json("eof"), "JSON error: eof"},
        {Error::io("denied"), "IO error: denied"},
        {Error::rejected("No open position in TSLA"), "rejected: No open position in TSLA"},
        {Error::live_account_guard("A1", std::nullopt),
         "live account guard: account A1 is not a paper account (paperMoney=None). Set allow_live "
         "= true to trade on live accounts."},
        {Error::live_account_guard("A1", false),
         "live account guard: account A1 is not a paper account (paperMoney=Some(false)). Set "
         "allow_live = true to trade on live accounts."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

namespace {
// Overrides these methods with empty successes so the test can reach the defaults of everything
// else.
struct MinimalHandle : BrokerHandle {
    Result<std::string> place_order(const std::string&, const std::string&, double,
                                    const std::string&, std::optional<double>, const std::string&,
                                    const std::optional<std::string>&,
                                    const std::optional<std::string>&) override {
        return "";
    }
    Result<std::string> cancel_order(const std::string&, const std::string&) override { return ""; }
    Result<std::string> close_position(const std::string&, const std::string&) override {
        return "";
    }
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override { return {}; }
    Result<Instrument> get_instrument_info(const std::string&) override { return Instrument{}; }
    Result<void> switch_account(const std::string&) override { return {}; }
    std::string broker_name() const override { return "minimal"; }
};
}  // namespace

// The three short-locate calls all fail with the same HTTP error text. Subscribing and order
// history succeed, and positions and orders come back as empty lists.
TEST(BrokerHandleDefaults, ShortLocateUnsupportedOthersSucceed) {
    MinimalHandle h;
    for (auto r : {h.request_short_locate("X", 1), h.accept_short_locate("1"),
                   h.decline_short_locate("1")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "HTTP error: Short locate not supported");
    }
    EXPECT_TRUE(h.subscribe_quotes({"X"}));
    EXPECT_TRUE(h.request_order_history(0, 1));
    EXPECT_TRUE(h.get_positions()->empty());
    EXPECT_TRUE(h.get_orders()->empty());
}
