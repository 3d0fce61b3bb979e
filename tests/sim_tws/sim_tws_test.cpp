// The TWS simulator, driven over raw sockets: handshake and start-up at several versions, the
// refusals TWS gives, order life cycles and the fault switches.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>

#include "raw_tws.hpp"
#include "tws_sim_process.hpp"

namespace kestrel::testing {
namespace {

using namespace std::chrono_literals;

// A placeOrder message as a TWS API client writes it at server version `v`, for a stock on
// SMART in the paper account; unset numbers are empty fields.
Fields place_order(int v, int id, const std::string& symbol, const std::string& action,
                   const std::string& quantity, const std::string& type, const std::string& limit) {
    // Message id 3 and the order id come first, then the contract fields. Only the symbol, STK,
    // SMART and USD carry values; unset numbers are empty, and the remaining zeros are sent as 0
    // or 0.0.
    Fields f{"3",   std::to_string(id),
             "0",   symbol,
             "STK", "",
             "0.0", "",
             "",    "SMART",
             "",    "USD",
             "",    "",
             "",    ""};
    // The order's leading fields are action, quantity, type, limit price, DAY, and the first
    // account that the start-up message 15 lists.
    Fields order{action, quantity, type, limit, "",  "DAY", "",  "DU1234567", "", "0",
                 "",     "1",      "0",  "0",   "0", "0",   "0", "0",         "0"};
    f.insert(f.end(), order.begin(), order.end());
    f.insert(f.end(), {"", "0", "", "", "", "", ""});  // shares allocation .. FA percentage
    // This field exists only below 177, so a message built for 176 is one field longer at this
    // point than one built for 193.
    if (v < 177) f.push_back("");                      // FA profile
    f.insert(f.end(), {"",  "0", "", "-1", "0", "", "", "0", "", "",
                       "0", "0", "", "0",  "",  "", "", "",  "", "0"});  // model code .. override
                                                                         // percentage constraints
    f.insert(f.end(), {"", "", "", "", "0", "", "", ""});  // volatility .. trailing percent
    f.insert(f.end(), {"", "", "", "", "", "", ""});       // scale .. hedge type
    f.insert(f.end(), {"0", "", "", "0", "0", "", "", "0", "", "0", "0", "0"});  // .. randomize
    f.insert(f.end(), {"0", "", "", "", "", "", "", "0"});  // conditions, adjusted order
    f.insert(f.end(), {"", "", "", "", "", "", "", "", "0", "0", "0", "0"});  // .. price mgmt
    // Each version test adds or drops fields, so a message built for one version is misaligned at
    // another. APlaceOrderOfAnotherVersionIsReportedNotObeyed relies on that.
    if (v >= 158) f.push_back("");
    if (v >= 160) f.push_back("");
    if (v >= 162) f.push_back("0");
    if (v >= 166) f.push_back("");
    if (v >= 169) f.push_back("");
    if (v >= 183) f.push_back("");
    if (v >= 184) f.push_back("0");
    // Versions 187 to 189 carry two extra fields, the second being the largest 32-bit int.
    if (v >= 187 && v < 190) f.insert(f.end(), {"", "2147483647"});
    if (v >= 189) f.push_back("0");
    if (v >= 192) f.push_back("");
    return f;
}

// Below 192 a version field of 1 follows the id. From 192 the order id comes straight after the
// id, and two empty fields end the message.
Fields cancel_order(int v, int id) {
    Fields f{"4"};
    if (v < 192) f.push_back("1");
    f.push_back(std::to_string(id));
    if (v >= 169) f.push_back("");
    if (v >= 187 && v < 190) f.insert(f.end(), {"", "", "2147483647"});
    if (v >= 192) f.insert(f.end(), {"", ""});
    return f;
}

// Message 9 at version 8 carries the request id and the contract. The reply is message 10 with the
// request id and symbol, followed by message 52 with the request id.
Fields contract_details(int req, const std::string& symbol) {
    return {"9",   "8",     std::to_string(req),
            "0",   symbol,  "STK",
            "",    "0.0",   "",
            "",    "SMART", "",
            "USD", "",      "",
            "0",   "",      "",
            ""};
}

// The pinned version and the offered range decide the chosen version. Error messages have 6 fields
// at 187 and 193 but 5 at 151 and 163.
struct VersionCase {
    int pinned;                // --server-version
    std::string offered;       // the client's range
    std::string chosen;        // what the simulator answers
    std::size_t error_fields;  // fields of an error message at that version
};

class Handshake : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Handshake, NegotiatesAndStartsLikeTws) {
    const auto& c = GetParam();
    // The negotiated version is the lower of the pinned version and the top of the offered range:
    // pinned 193 with v100..187 gives 187.
    TwsSimProcess sim(TwsSimOptions::at_version(c.pinned));
    RawTws tws(sim.port());
    tws.handshake(c.offered);
    auto reply = tws.next();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 2u);
    EXPECT_EQ(reply->at(0), c.chosen);
    // The second field is a time stamp, so only its width, 21 characters, is compared.
    EXPECT_EQ(reply->at(1).size(), std::string("20240305 14:22:07 UTC").size());

    tws.send({"71", "2", "7", ""});
    // After startApi the simulator sends message 9 with 101, then the account list, then three
    // notices carrying request id -1.
    EXPECT_EQ(tws.next(), (Fields{"9", "1", "101"}));
    EXPECT_EQ(tws.next(), (Fields{"15", "1", "DU1234567,U7654321,"}));
    // The notices come in this order, and their field count follows the chosen version.
    for (const char* code : {"2104", "2106", "2158"}) {
        auto notice = tws.next();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->size(), c.error_fields);
        EXPECT_EQ(notice->at(2), "-1");
        EXPECT_EQ(notice->at(3), code);
    }
    // The simulator's own log of what it parsed is checked as well, so the offered range and the
    // client id must arrive intact.
    auto handshake = sim.wait_for("handshake").at(0);
    EXPECT_EQ(handshake["fields"]["versions"], c.offered);
    EXPECT_EQ(sim.wait_for("startApi").at(0)["fields"]["clientId"], "7");
}

// The last case offers a range with a +PACEAPI suffix and still gets the pinned 151.
INSTANTIATE_TEST_SUITE_P(Versions, Handshake,
                         ::testing::Values(VersionCase{193, "v100..193", "193", 6},
                                           VersionCase{193, "v100..187", "187", 6},
                                           VersionCase{163, "v100..193", "163", 5},
                                           VersionCase{151, "v100..176 +PACEAPI", "151", 5}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             // Names such as Pinned193Chose187 keep the cases apart in test
                             // output.
                             return "Pinned" + std::to_string(info.param.pinned) + "Chose" +
                                    info.param.chosen;
                         });

TEST(SimTws, RefusesAClientIdThatIsConnected) {
    TwsSimProcess sim;
    RawTws first(sim.port());
    first.start(5);
    // Waiting for 2158, the last start-up notice, means the first client is fully started before
    // the second one uses the same id.
    ASSERT_TRUE(first.until_error("2158"));

    RawTws second(sim.port());
    second.start(5);
    // The refusal is the first message after the version answer, with code 326 and request id -1.
    // The simulator then closes that connection.
    auto refusal = second.next();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->at(0), "4");
    EXPECT_EQ(refusal->at(2), "-1");
    EXPECT_EQ(refusal->at(3), "326");
    EXPECT_TRUE(second.closed());

    // Message 8 is answered with the same 9, 1, 101 that was seen at start-up.
    first.send({"8", "1", "1"});  // the first connection is untouched
    EXPECT_EQ(first.next(), (Fields{"9", "1", "101"}));
}

TEST(SimTws, ContractDetailsAndTheUnknownContract) {
    TwsSimProcess sim;
    RawTws tws(sim.port());
    // start returns the negotiated version; for v100..193 the default simulator gives 193, which
    // is checked at the end.
    int v = tws.start(1);
    tws.send(contract_details(11, "AAPL"));
    auto data = tws.until_id("10");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->at(1), "11");
    EXPECT_EQ(data->at(2), "AAPL");
    // next is used rather than until_id because the end marker 52 has to follow the details
    // directly.
    EXPECT_EQ(tws.next(), (Fields{"52", "1", "11"}));

    tws.send(contract_details(12, "NOSUCH"));
    // The unknown symbol gives an error message that carries request id 12 and code 200.
    auto error = tws.until_id("4");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->at(2), "12");
    EXPECT_EQ(error->at(3), "200");
    EXPECT_EQ(v, 193);
}

TEST(SimTws, OnlyThePlacingClientCancelsOffTickPricesAndFloodsAreRefused) {
    // Pinning 176 makes place_order and cancel_order build that version's fields, and the second
    // client has to negotiate the same version.
    TwsSimProcess sim(TwsSimOptions::at_version(176));
    RawTws placer(sim.port());
    const int v = placer.start(3);
    RawTws other(sim.port());
    ASSERT_EQ(other.start(4), v);

    placer.send(place_order(v, 101, "AAPL", "BUY", "10", "LMT", "1.5"));
    // Waiting for status message 3 ensures the order exists before the other client tries to
    // cancel it.
    ASSERT_TRUE(placer.until_id("3"));
    other.send(cancel_order(v, 101));
    // A cancel from another client id is refused with 10147 against order 101. The order stays
    // working, so the placer's own cancel then yields 202.
    auto not_found = other.until_error("10147");
    ASSERT_TRUE(not_found);
    EXPECT_EQ(not_found->at(2), "101");
    placer.send(cancel_order(v, 101));
    EXPECT_TRUE(placer.until_error("202"));

    // 1.505 is off tick, as the test name puts it, and is refused with 110 for order 102, while
    // 1.5 was accepted.
    placer.send(place_order(v, 102, "AAPL", "BUY", "10", "LMT", "1.505"));
    auto off_tick = placer.until_error("110");
    ASSERT_TRUE(off_tick);
    EXPECT_EQ(off_tick->at(2), "102");

    // Sixty message-49 requests in a burst draw pacing error 100 with request id -1. The
    // pacing_errors count is checked on the second session and stays 0 on the first.
    for (int i = 0; i < 60; ++i) other.send({"49", "1"});
    auto paced = other.until_error("100");
    ASSERT_TRUE(paced);
    EXPECT_EQ(paced->at(2), "-1");
    EXPECT_GE(sim.sessions().at(1).at("pacing_errors").get<int>(), 1);
    EXPECT_EQ(sim.sessions().at(0).at("pacing_errors"), 0);
}

TEST(SimTws, CancelOfAWorkingOrderAndOfAFilledOne) {
    TwsSimProcess sim(TwsSimOptions::at_version(176));
    RawTws tws(sim.port());
    int v = tws.start(3);
    ASSERT_EQ(v, 176);

    // At 176 a limit buy at 1.5 stays working, so the first status for 101 is Submitted.
    tws.send(place_order(v, 101, "AAPL", "BUY", "10", "LMT", "1.5"));
    auto status = tws.until_id("3");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->at(1), "101");
    EXPECT_EQ(status->at(2), "Submitted");
    tws.send(cancel_order(v, 101));
    status = tws.until_id("3");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->at(2), "Cancelled");
    // next is used because error 202 has to follow the Cancelled status directly.
    auto cancelled = tws.next();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->at(0), "4");
    EXPECT_EQ(cancelled->at(2), "101");
    EXPECT_EQ(cancelled->at(3), "202");

    // A market sell of 0.5 fills. Execution message 11 carries request id -1, order 102, SLD and
    // 0.5 in fields 18 and 19. Status Filled follows with 0.5 and 0, then message 59, whose third
    // field repeats field 14 of the execution.
    tws.send(place_order(v, 102, "AAPL", "SELL", "0.5", "MKT", ""));
    auto fill = tws.until_id("11");
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->at(1), "-1");  // request id of an unrequested execution
    EXPECT_EQ(fill->at(2), "102");
    EXPECT_EQ(fill->at(18), "SLD");
    EXPECT_EQ(fill->at(19), "0.5");
    auto filled = tws.until_id("3");
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->at(2), "Filled");
    EXPECT_EQ(filled->at(3), "0.5");
    EXPECT_EQ(filled->at(4), "0");
    auto commission = tws.until_id("59");
    ASSERT_TRUE(commission);
    EXPECT_EQ(commission->at(2), fill->at(14));  // same execution id

    // Cancelling an order that has filled gives 10148 instead of a status change.
    tws.send(cancel_order(v, 102));
    auto refused = tws.until_id("4");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->at(3), "10148");

    // With a count, wait_for returns both logged placeOrder records. The second parsed without an
    // error and kept lmtPrice empty for the market order.
    auto orders = sim.wait_for("placeOrder", 2);
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_FALSE(orders[1].contains("error"));
    EXPECT_EQ(orders[1]["fields"]["orderType"], "MKT");
    EXPECT_EQ(orders[1]["fields"]["totalQuantity"], "0.5");
    EXPECT_EQ(orders[1]["fields"]["lmtPrice"], "");
}

TEST(SimTws, APlaceOrderOfAnotherVersionIsReportedNotObeyed) {
    TwsSimProcess sim(TwsSimOptions::at_version(193));
    RawTws tws(sim.port());
    tws.start(3);
    // A message built for 176 has the extra FA profile field and lacks later ones. At 193 the
    // simulator answers 320 and logs an error in its placeOrder record.
    tws.send(place_order(176, 101, "AAPL", "BUY", "1", "MKT", ""));  // fields of 176 at 193
    auto error = tws.until_error("320");
    ASSERT_TRUE(error);
    auto logged = sim.wait_for("placeOrder").at(0);
    EXPECT_TRUE(logged.contains("error"));
}

TEST(SimTws, AThirdAccountSummaryIsRefused) {
    TwsSimProcess sim;
    RawTws tws(sim.port());
    tws.start(1);
    // Three account summaries (message 62) are requested together. The second one's end marker 64
    // arrives, and the third gets error 322 with request id 3.
    for (int req : {1, 2, 3}) tws.send({"62", "1", std::to_string(req), "All", "NetLiquidation"});
    EXPECT_TRUE(tws.until([](const Fields& f) { return f == Fields{"64", "1", "2"}; }));
    auto refusal = tws.until_error("322");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->at(2), "3");
}

TEST(SimTws, FaultSwitchesFlipAtRunTime) {
    TwsSimProcess sim;
    // The first list turns switches on and the second turns them off. The call returns the
    // resulting set as JSON, which is checked further down.
    sim.faults({"reject-orders"});
    {
        // The client lives in a block so it is closed before connections are refused.
        RawTws tws(sim.port());
        int v = tws.start(1);
        tws.send(place_order(v, 101, "MSFT", "BUY", "1", "MKT", ""));
        // With reject-orders on, order 101 gets error 201 and then status Inactive.
        auto rejected = tws.until_error("201");
        ASSERT_TRUE(rejected);
        EXPECT_EQ(rejected->at(2), "101");
        auto status = tws.until_id("3");
        ASSERT_TRUE(status);
        EXPECT_EQ(status->at(2), "Inactive");
    }

    sim.faults({"refuse-connections"}, {"reject-orders"});
    // With refuse-connections on, connect_local fails with ECONNREFUSED, which it keeps in errno
    // across close.
    EXPECT_EQ(connect_local(sim.port()), -1);
    EXPECT_EQ(errno, ECONNREFUSED);

    // With close-handshake on, the simulator closes the connection after the handshake, and closed
    // sees end of stream.
    auto answer = sim.faults({"close-handshake"}, {"refuse-connections"});
    EXPECT_EQ(answer["faults"], nlohmann::json::array({"close-handshake"}));
    RawTws tws(sim.port());
    tws.handshake();
    EXPECT_TRUE(tws.closed());
}

TEST(SimTws, StartUpFaultsAndTwsGoingAway) {
    // with_faults starts the simulator with no-accounts already on, so the account list message 15
    // arrives empty.
    TwsSimProcess sim(TwsSimOptions::with_faults({"no-accounts"}));
    {
        RawTws tws(sim.port());
        tws.start(1);
        EXPECT_TRUE(tws.until([](const Fields& f) { return f == Fields{"15", "1", ""}; }));
    }
    sim.faults({"silence"}, {"no-accounts"});
    {
        RawTws tws(sim.port());
        EXPECT_EQ(tws.start(2), 193);  // the version answer still comes
        tws.send({"17", "1"});
        // Under silence the version answer still comes, but nothing answers message 17 within 500
        // ms, although the request is logged.
        EXPECT_FALSE(tws.next(500ms));
        EXPECT_EQ(sim.wait_for("reqManagedAccts").size(), 1u);  // read and recorded
    }
    sim.faults({}, {"silence"});
    RawTws tws(sim.port());
    tws.start(3);
    ASSERT_TRUE(tws.until_error("2158"));
    // drop_connections closes clients from the simulator side, and the client sees end of stream.
    sim.drop_connections();
    EXPECT_TRUE(tws.closed());
}

TEST(SimTws, ConnectivityLossReachesEveryClientAndRestoreSaysWhatWasKept) {
    TwsSimProcess sim;
    RawTws tws(sim.port());
    tws.start(1);
    ASSERT_TRUE(tws.until_error("2158"));
    // Message 1 asks for market data on ticker 11 and message 92 asks for PnL under request 6. A
    // message with id 1 shows data flowing before the outage.
    tws.send({"1",     "11", "1",   "0", "AAPL", "STK", "", "0.0", "",  "",
              "SMART", "",   "USD", "",  "",     "0",   "", "0",   "0", ""});
    tws.send({"92", "6", "DU1234567", ""});
    ASSERT_TRUE(tws.until_id("1"));

    // The exact shape TWS sends at this version: id -1, code, text, empty reject JSON.
    sim.lose_connectivity(300ms, true);
    EXPECT_EQ(tws.until_error("1100"),
              (Fields{"4", "2", "-1", "1100",
                      "Connectivity between IB and Trader Workstation has been lost.", ""}));
    auto restored = tws.until_error("1101");
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->at(2), "-1");
    auto held = sim.sessions().at(0);
    EXPECT_EQ(held["market_data_lines"], 0);
    EXPECT_EQ(held["pnl_subscriptions"], 0);

    // A fresh PnL request 7 ensures one subscription exists before the second outage.
    tws.send({"92", "7", "DU1234567", ""});
    sim.lose_connectivity(100ms, false);
    ASSERT_TRUE(tws.until_error("1100"));
    ASSERT_TRUE(tws.until_error("1102"));
    EXPECT_EQ(sim.sessions().at(0)["pnl_subscriptions"], 1);
}

TEST(SimTws, PnlComesAgainAndAgain) {
    // At 187 each PnL message has five fields.
    TwsSimProcess sim(TwsSimOptions::at_version(187));
    RawTws tws(sim.port());
    tws.start(1);
    tws.send({"92", "6", "DU1234567", ""});
    auto first = tws.until_id("94");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 5u);  // id, request, daily, unrealized, realized
    EXPECT_EQ(first->at(1), "6");
    auto second = tws.until_id("94");  // the next period (2 s) brings another
    ASSERT_TRUE(second);
    tws.send({"93", "6"});
    // The cancel of PnL request 6 is logged exactly once.
    EXPECT_EQ(sim.wait_for("cancelPnL").size(), 1u);
}

TEST(SimTws, DelayedOnlyMarketDataComesOnceDelayedIsAskedFor) {
    // With delayed-only on, live data is refused with 354 until message 59 asks for type 3.
    // Request 2 then gets warning 10167, followed in order by message 81, message 58 and a tick
    // message 1 with 66 in field 3.
    TwsSimProcess sim(TwsSimOptions::with_faults({"delayed-only"}));
    RawTws tws(sim.port());
    tws.start(1);
    Fields aapl{"1",     "11", "1",   "0", "AAPL", "STK", "", "0.0", "",  "",
                "SMART", "",   "USD", "",  "",     "0",   "", "0",   "0", ""};
    tws.send(aapl);
    EXPECT_TRUE(tws.until_error("354"));
    tws.send({"59", "1", "3"});
    aapl[2] = "2";
    tws.send(aapl);
    auto warning = tws.until_error("10167");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->at(2), "2");
    EXPECT_EQ(tws.next(), (Fields{"81", "2", "0.01", "9c0001", "3"}));
    EXPECT_EQ(tws.next(), (Fields{"58", "1", "2", "3"}));
    auto bid = tws.next();
    ASSERT_TRUE(bid);
    EXPECT_EQ(bid->at(0), "1");
    EXPECT_EQ(bid->at(3), "66");

    // Message 2 cancels ticker 2, and the simulator's log records tickerId 2.
    tws.send({"2", "2", "2"});
    EXPECT_EQ(sim.wait_for("cancelMktData").at(0)["fields"]["tickerId"], "2");
}

TEST(SimTws, GarbageClosesOnlyThatClient) {
    TwsSimProcess sim;
    RawTws bad(sim.port());
    // HTTP text in place of the API prefix makes the simulator close this connection.
    bad.send_raw("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(bad.closed());

    RawTws huge(sim.port());
    huge.handshake();
    ASSERT_TRUE(huge.next());
    // After a valid handshake, a frame header announcing 0x7fffffff bytes also makes the simulator
    // close the connection.
    huge.send_raw(std::string("\x7f\xff\xff\xff", 4));
    EXPECT_TRUE(huge.closed());

    // A third client still starts at 193, so the two failures affected only their own connections.
    RawTws good(sim.port());
    EXPECT_EQ(good.start(1), 193);
    EXPECT_TRUE(good.until_error("2158"));
}

TEST(SimTws, SurvivesWellFramedNonsense) {
    TwsSimProcess sim;
    // The pool mixes empty, numeric, overflowing, word and raw byte values for the simulator's
    // parser.
    const std::vector<std::string> pool{
        "",         "0",    "1",    "-1",       "abc",      "1e400",      "BAG",
        "STK",      "AAPL", "None", "PEG BEST", "Infinity", "2147483647", "99999999999999999999",
        "\xff\xfe", "-0.0"};
    // The fixed seed 7 repeats the same 400 messages on every run. Ids run from 0 to 99, and each
    // message carries 0 to 39 extra fields.
    std::mt19937 random(7);
    RawTws tws(sim.port());
    tws.start(1);
    for (int i = 0; i < 400; ++i) {
        Fields f{std::to_string(random() % 100)};
        for (auto n = random() % 40; n > 0; --n) f.push_back(pool[random() % pool.size()]);
        tws.send(f);
    }
    // A new client that still starts, plus at least two logged startApi records, show the
    // simulator serving after the noise.
    RawTws fresh(sim.port());
    fresh.start(2);
    EXPECT_TRUE(fresh.until_error("2158"));
    EXPECT_GE(sim.wait_for("startApi", 2).size(), 2u);
}

}  // namespace
}  // namespace kestrel::testing
