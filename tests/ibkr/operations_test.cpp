// The handle's trading and lookup operations against the simulated TWS: what reaches TWS, the
// texts that come back, and that no answer is waited for forever.
#include "ibkr_helpers.hpp"

namespace kestrel::ibkr::testing {
namespace {

// Exercises a connected handle's order, cancel, lookup and account-switch calls against the
// simulated TWS. It checks both the return values and the request fields the simulator logged.
// IbkrOperations starts a fresh simulator and session for each test in SetUp and disconnects it in
// TearDown. options() is virtual so a subclass can change the scenario; the default one keeps
// prices from moving. Because sent requests are read back from the simulator's log, tests use
// wait_for with a count to wait until their request has been decoded.
class IbkrOperations : public ::testing::Test {
  protected:
    void SetUp() override {
        sim_.emplace(options());
        auto connected = connect(sim_config(sim_->address()));
        ASSERT_TRUE(connected) << connected.error().display();
        session_.emplace(std::move(*connected));
    }
    void TearDown() override {
        if (session_) session_->handle->disconnect();
    }
    virtual TwsSimOptions options() {
        TwsSimOptions o;
        o.scenario_json = R"({"prices_move": false})";
        return o;
    }
    BrokerHandle& handle() { return *session_->handle; }
    TwsSimProcess& sim() { return *sim_; }

    std::optional<TwsSimProcess> sim_;
    std::optional<BrokerSession> session_;
};

// Each case gives what the caller passes and what TWS must receive. Sides and types reach TWS
// upper-cased, and a MARKET order drops its limit price. The MARKET GTC row reaches TWS with a DAY
// tif.
TEST_F(IbkrOperations, PlaceOrderTranslatesWhatItSends) {
    struct Case {
        std::string side, type;
        std::optional<double> limit;
        std::string tif;
        std::string action, tws_type, lmt_price, tws_tif;
    };
    const Case cases[] = {
        {"BUY", "LIMIT", 12.5, "GTC", "BUY", "LMT", "12.5", "GTC"},
        {"sell", "MARKET", 99.0, "gtc", "SELL", "MKT", "", "DAY"},
        {"SELL", "MARKET", std::nullopt, "IOC", "SELL", "MKT", "", "IOC"},
        {"buy", "LIMIT", 1.25, "DAY", "SELL", "LMT", "1.25", "DAY"},
    };
    std::optional<int> previous;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Symbol, quantity 3 and the two trailing arguments are the same in every case; only side,
        // type, limit and tif vary.
        auto placed = handle().place_order("AMD", c.side, 3, c.type, c.limit, c.tif, "OPEN", "9");
        ASSERT_TRUE(placed) << placed.error().display();
        ASSERT_TRUE(placed->starts_with("Order ") && placed->ends_with(" submitted")) << *placed;
        // The id is parsed from "Order <id> submitted", where stoi stops at the space; consecutive
        // orders must get consecutive ids.
        const int id = std::stoi(placed->substr(6));
        if (previous) {
            EXPECT_EQ(id, *previous + 1);
        }
        previous = id;

        // wait_for with i+1 waits until this order's request is logged, and at(i) picks it out.
        auto sent = sim().wait_for("placeOrder", i + 1).at(i)["fields"];
        EXPECT_EQ(sent["orderId"], std::to_string(id));
        EXPECT_EQ(sent["symbol"], "AMD");
        EXPECT_EQ(sent["secType"], "STK");
        EXPECT_EQ(sent["exchange"], "SMART");
        EXPECT_EQ(sent["currency"], "USD");
        EXPECT_EQ(sent["action"], c.action);
        // totalQuantity is compared as a number, so both "3" and "3.0" pass.
        EXPECT_EQ(std::stod(sent["totalQuantity"].get<std::string>()), 3.0);
        EXPECT_EQ(sent["orderType"], c.tws_type);
        EXPECT_EQ(sent["lmtPrice"], c.lmt_price);
        EXPECT_EQ(sent["tif"], c.tws_tif);
        EXPECT_EQ(sent["account"], "DU1234567");
    }
}

TEST_F(IbkrOperations, RefusedOrdersSendNothing) {
    EXPECT_EQ(handle().place_order("AMD", "BUY", 1, "LIMIT", {}, "DAY", {}, {}).error(),
              Error::rejected("Limit price required for LIMIT orders"));
    EXPECT_EQ(handle().place_order("AMD", "BUY", 1, "STOP", 5.0, "DAY", {}, {}).error(),
              Error::rejected("Unsupported order type: STOP"));
    EXPECT_EQ(handle().place_order("AMD", "BUY", 1, "STOP_LIMIT", 5.0, "DAY", {}, {}).error(),
              Error::rejected("Unsupported order type: STOP_LIMIT"));
    ASSERT_TRUE(handle().search_symbol("AM"));  // a request after them, so the log is current
    EXPECT_TRUE(sim().requests_named("placeOrder").empty());
}

TEST_F(IbkrOperations, CancelParsesTheIdAndReturnsOnceSentEvenToASilentTws) {
    // Each bad id is refused whole: letters, an empty string, 2147483648 (one past the largest
    // 32-bit int), and a trailing space.
    for (const char* bad : {"abc", "", "2147483648", "1 "}) {
        EXPECT_EQ(handle().cancel_order("DU1234567", bad).error(),
                  Error::rejected(std::string("Invalid order ID: ") + bad));
    }
    // A leading plus sign parses, so +11 is sent as order 11.
    EXPECT_EQ(handle().cancel_order("ignored", "+11"), "Order 11 cancel sent");
    EXPECT_EQ(sim().wait_for("cancelOrder").at(0)["fields"]["orderId"], "11");

    // What TWS answers comes through the order stream; the cancel waits for none of it.
    sim().faults({"silence"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(handle().cancel_order("", "12"), "Order 12 cancel sent");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(IbkrOperations, SearchAndContractDetails) {
    auto found = handle().search_symbol("AAP");
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_FALSE(found->empty());
    EXPECT_EQ(found->at(0).symbol, "AAPL");
    EXPECT_EQ(found->at(0).instrument_type, "Stock");
    EXPECT_EQ(found->at(0).id, "265598");

    auto aapl = handle().get_instrument_info("AAPL");
    ASSERT_TRUE(aapl) << aapl.error().display();
    EXPECT_EQ(aapl->id, "265598");
    EXPECT_EQ(aapl->symbol, "AAPL");
    EXPECT_EQ(aapl->type, "Stock");
    EXPECT_EQ(aapl->currency, "USD");
    EXPECT_EQ(aapl->description, "APPLE INC");  // no description: the long name
    EXPECT_EQ(aapl->priceIncrement, 0.01);
    EXPECT_FALSE(aapl->lotSize);

    // Unknown: TWS sends error 200 and never the end marker; the answer comes at once.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(handle().get_instrument_info("ZZZZ").error(),
              Error::rejected("No contract found for ZZZZ"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(IbkrOperations, SwitchAccountRedirectsOrdersAndPositions) {
    // After the switch, positions come only from U7654321, and new orders go out under that
    // account.
    EXPECT_TRUE(handle().switch_account("U7654321"));
    auto positions = handle().get_positions();
    ASSERT_TRUE(positions);
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ(positions->at(0).symbol, "SPY");
    EXPECT_EQ(positions->at(0).quantity, 10.5);
    ASSERT_TRUE(handle().place_order("SPY", "BUY", 1, "LIMIT", 1.0, "DAY", {}, {}));
    EXPECT_EQ(sim().wait_for("placeOrder").at(0)["fields"]["account"], "U7654321");
    // Not a managed account: still accepted, and used.
    EXPECT_TRUE(handle().switch_account("DU999"));
    EXPECT_TRUE(handle().get_positions()->empty());
    auto orders = handle().get_orders();
    ASSERT_TRUE(orders);
    // Orders are not narrowed to the current account: DU999 has no positions, yet at least three
    // orders are listed.
    EXPECT_GE(orders->size(), 3u);
}

}  // namespace
}  // namespace kestrel::ibkr::testing
