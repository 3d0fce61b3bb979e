// The session's operations against the simulator: exact URLs, bodies and headers, and how
// failures come back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "connector_helpers.hpp"

namespace kestrel::dxtrade::testing {
namespace {

// One simulator and one session for the whole suite: connecting takes seconds.
class ConnectorOperations : public ::testing::Test {
  protected:
    // The session is moved onto the heap so it outlives this call and is shared by every test,
    // which is why faults are undone in TearDown.
    static void SetUpTestSuite() {
        sim_ = new SimProcess();
        auto session = connect_demo(sim_config(sim_->base_url()));
        ASSERT_TRUE(session) << session.error().display();
        session_ = new BrokerSession(std::move(*session));
    }
    // The session goes before the simulator it is connected to.
    static void TearDownTestSuite() {
        delete session_;
        delete sim_;
        session_ = nullptr;
        sim_ = nullptr;
    }

    BrokerHandle& handle() { return *session_->handle; }
    const std::string& tracking_id() { return dx(*session_).tracking_id(); }

    // Requests to `path` that arrived since the test started.
    std::vector<RecordedRequest> sent(std::string_view method, std::string_view path) {
        auto all = sim_->requests_to(method, path);
        return {all.begin() + std::min(all.size(), seen(method, path)), all.end()};
    }
    // Counts every request recorded so far under a "METHOD path" key, the baseline that sent()
    // subtracts.
    void SetUp() override {
        baseline_.clear();
        for (const auto& r : sim_->requests()) ++baseline_[r.method + " " + r.path()];
    }
    // operator[] makes a key never seen count as 0.
    size_t seen(std::string_view method, std::string_view path) {
        return baseline_[std::string(method) + " " + std::string(path)];
    }

    // Flips a simulator fault for the rest of the test (cleared in TearDown).
    void fault(const std::string& name) {
        set_sim_fault(*sim_, name, true);
        faults_.push_back(name);
    }
    // Clears each fault this test set, so the next test on the shared simulator starts without it.
    void TearDown() override {
        for (const auto& name : faults_) set_sim_fault(*sim_, name, false);
    }

    static SimProcess* sim_;
    static BrokerSession* session_;
    std::map<std::string, size_t> baseline_;
    std::vector<std::string> faults_;
};

SimProcess* ConnectorOperations::sim_ = nullptr;
BrokerSession* ConnectorOperations::session_ = nullptr;

TEST_F(ConnectorOperations, PlaceOrderSendsPrecheckThenOrderWithOnePayload) {
    ::testing::internal::CaptureStderr();
    auto answer =
        handle().place_order("AAPL", "SELL", 100, "LIMIT", 190.5, "DAY", std::nullopt, "1001");
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_NE(answer->find("\"orderId\""), std::string::npos) << *answer;

    // Exactly one pre-check and one order go out per call, with byte-identical bodies.
    auto precheck = sent("POST", "/api/prospectiveMetrics/orders/single");
    auto order = sent("POST", "/api/orders/single");
    ASSERT_EQ(precheck.size(), 1u);
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(precheck[0].body, order[0].body);
    EXPECT_EQ(order[0].headers, api_headers_expected(order[0], sim_->base_url(), true));
    EXPECT_EQ(order[0].header("X-Atmosphere-tracking-id"), tracking_id());

    auto payload = nlohmann::json::parse(order[0].body);
    // dump() shows the sell went out as the integer -100, not as 100 or -100.0.
    EXPECT_EQ(payload["quantity"].dump(), "-100");
    EXPECT_EQ(payload["orderSide"], "SELL");
    EXPECT_EQ(payload["orderType"], "LIMIT");
    EXPECT_EQ(payload["limitPrice"], 190.5);
    EXPECT_EQ(payload["accountId"], "PA1001");
    EXPECT_EQ(payload["route"], "SMART");
    EXPECT_EQ(payload["legs"][0]["instrumentId"], 1001);
    // The request id is gwt-uid-, then a four-digit number without a leading zero, then the
    // session's tracking id.
    EXPECT_TRUE(std::regex_match(payload["requestId"].get<std::string>(),
                                 std::regex("gwt-uid-[1-9][0-9]{3}-" + tracking_id())));

    // The three lines are written whether or not diagnostics are on, in this order.
    auto payload_line = err.find("[order] payload: " + order[0].body + "\n");
    auto precheck_line = err.find("[order] POST " + sim_->base_url() +
                                  "/api/prospectiveMetrics/orders/single (pre-check)\n");
    auto order_line = err.find("[order] POST " + sim_->base_url() + "/api/orders/single (order)\n");
    // find gives npos for a missing line; the two less-than checks fail if an earlier line is
    // missing, and the not-equal check covers the order line, whose absence would still pass both.
    EXPECT_LT(payload_line, precheck_line) << err;
    EXPECT_LT(precheck_line, order_line) << err;
    EXPECT_NE(order_line, std::string::npos) << err;
}

TEST_F(ConnectorOperations, FailedPrecheckStillSendsTheOrder) {
    // The pre-check answers 500; the order must go out anyway and the failure is only logged.
    fault("precheck-500");
    ::testing::internal::CaptureStderr();
    auto answer =
        handle().place_order("AAPL", "BUY", 0.5, "MARKET", 1.0, "GTC", "OPENING", std::nullopt);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_NE(err.find("[order] pre-check failed (continuing): HTTP 500 from "), std::string::npos)
        << err;
    auto order = sent("POST", "/api/orders/single");
    // Exactly one order request went out after the failed pre-check.
    ASSERT_EQ(order.size(), 1u);
    auto payload = nlohmann::json::parse(order[0].body);
    // A fractional quantity keeps its fraction, and a MARKET order leaves limitPrice out even
    // though 1.0 was passed.
    EXPECT_EQ(payload["quantity"].dump(), "0.5");
    EXPECT_FALSE(payload.contains("limitPrice"));
}

TEST_F(ConnectorOperations, RejectedOrderCarriesStatusUrlAndBody) {
    fault("order-rejected");
    ::testing::internal::CaptureStderr();
    auto answer =
        handle().place_order("AAPL", "BUY", 1, "LIMIT", 1.0, "DAY", std::nullopt, std::nullopt);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer);
    // A 400 on the order itself is a Rejected error whose text is the status, the full URL and the
    // answer body.
    EXPECT_EQ(answer.error().kind, ErrorKind::Rejected);
    EXPECT_TRUE(answer.error().text.starts_with("HTTP 400 from " + sim_->base_url() +
                                                "/api/orders/single: {"));
    EXPECT_NE(answer.error().text.find("insufficient buying power"), std::string::npos);
}

TEST_F(ConnectorOperations, CancelAndCloseRequests) {
    auto cancelled = handle().cancel_order("PA1001", "77");
    auto cancel = sent("DELETE", "/api/orders/cancel");
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_EQ(cancel[0].target, "/api/orders/cancel?accountId=PA1001&orderChainId=77");
    // DELETE carries no body, so the expected headers end without Content-Length.
    EXPECT_EQ(cancel[0].body, "");
    EXPECT_EQ(cancel[0].headers, api_headers_expected(cancel[0], sim_->base_url(), false));
    ASSERT_FALSE(cancelled);  // no such order on the platform
    EXPECT_TRUE(cancelled.error().text.starts_with("HTTP 404 from "));

    // An id cannot smuggle a parameter into the query.
    (void)handle().cancel_order("X&accountId=Y", "7 8");
    cancel = sent("DELETE", "/api/orders/cancel");
    ASSERT_EQ(cancel.size(), 2u);
    // & becomes %26, = becomes %3D and a space becomes %20, so each id stays one parameter.
    EXPECT_EQ(cancel[1].target,
              "/api/orders/cancel?accountId=X%26accountId%3DY&orderChainId=7%208");

    auto closed = handle().close_position("", "TSLA");
    auto close = sent("POST", "/api/positions/close");
    ASSERT_EQ(close.size(), 1u);
    auto body = nlohmann::json::parse(close[0].body);
    // The account comes from the session, not the call, and the empty position code is still sent;
    // the body must start exactly like this.
    EXPECT_EQ(close[0].body.find(R"({"positionKey":{"accountId":"PA1001","positionCode":"",)"
                                 R"("symbol":"TSLA"},"requestId":"gwt-uid-)"),
              0u)
        << close[0].body;
    // This request id ends in a lowercase version-4 UUID rather than being checked against the
    // tracking id.
    EXPECT_TRUE(std::regex_match(
        body["requestId"].get<std::string>(),
        std::regex("gwt-uid-[1-9][0-9]{3}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-"
                   "[0-9a-f]{12}")));
    EXPECT_TRUE(closed) << closed.error().display();
}

TEST_F(ConnectorOperations, SubscriptionBodies) {
    // Duplicates and order pass through untouched, and an empty list still sends both PUTs, so two
    // calls make two of each.
    ASSERT_TRUE(handle().subscribe_quotes({"XYZ", "AAPL", "XYZ"}));
    ASSERT_TRUE(handle().subscribe_quotes({}));
    auto instruments = sent("PUT", "/api/instruments/subscribeInstrumentSymbols");
    auto market = sent("PUT", "/api/marketdata");
    ASSERT_EQ(instruments.size(), 2u);
    ASSERT_EQ(market.size(), 2u);
    EXPECT_EQ(instruments[0].body, R"({"instruments":["XYZ","AAPL","XYZ"]})");
    EXPECT_EQ(market[0].body, R"({"symbolsToAdd":["XYZ","AAPL","XYZ"],"symbolsToRemove":[]})");
    EXPECT_EQ(instruments[1].body, R"({"instruments":[]})");
    EXPECT_EQ(market[1].body, R"({"symbolsToAdd":[],"symbolsToRemove":[]})");
    EXPECT_EQ(market[0].headers, api_headers_expected(market[0], sim_->base_url(), true));
}

TEST_F(ConnectorOperations, HistoryAndLocateUrls) {
    ASSERT_TRUE(handle().request_order_history(-5, 1700000000000));
    auto history = sent("POST", "/api/orders/historyToOrders");
    ASSERT_EQ(history.size(), 1u);
    // A negative start is sent as given.
    EXPECT_EQ(history[0].target, "/api/orders/historyToOrders?from=-5&to=1700000000000");
    EXPECT_EQ(history[0].body, "");
    // An empty POST body still counts as a body: Content-Length 0 is expected.
    EXPECT_EQ(history[0].headers, api_headers_expected(history[0], sim_->base_url(), true));

    EXPECT_TRUE(handle().request_short_locate("TSLA", 100));
    (void)handle().request_short_locate("A B&quantity=1", 5);
    (void)handle().accept_short_locate("987");
    (void)handle().decline_short_locate("987");
    (void)handle().decline_short_locate("9&locateId=1");
    auto issue = sent("POST", "/api/shortlocate/issue");
    ASSERT_EQ(issue.size(), 2u);
    // The account id comes from the session; accept names the id shortLocateOrderId while decline
    // names it locateId.
    EXPECT_EQ(issue[0].target, "/api/shortlocate/issue?accountId=PA1001&symbol=TSLA&quantity=100");
    EXPECT_EQ(issue[1].target,
              "/api/shortlocate/issue?accountId=PA1001&symbol=A%20B%26quantity%3D1&quantity=5");
    auto accept = sent("POST", "/api/shortlocate/accept");
    ASSERT_EQ(accept.size(), 1u);
    EXPECT_EQ(accept[0].target, "/api/shortlocate/accept?accountId=PA1001&shortLocateOrderId=987");
    auto decline = sent("POST", "/api/shortlocate/decline");
    ASSERT_EQ(decline.size(), 2u);
    EXPECT_EQ(decline[0].target, "/api/shortlocate/decline?accountId=PA1001&locateId=987");
    EXPECT_EQ(decline[1].target,
              "/api/shortlocate/decline?accountId=PA1001&locateId=9%26locateId%3D1");
}

TEST_F(ConnectorOperations, SearchAndInstrumentInfo) {
    auto found = handle().search_symbol("AAP");
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_FALSE(found->empty());
    EXPECT_EQ(found->front().symbol, "AAPL");
    EXPECT_EQ(found->front().id, "1001");
    auto search = sent("GET", "/api/suggest");
    ASSERT_EQ(search.size(), 1u);
    EXPECT_EQ(search[0].target, "/api/suggest?text=AAP");
    // The search is a GET with no body, so no Content-Length is expected.
    EXPECT_EQ(search[0].headers, api_headers_expected(search[0], sim_->base_url(), false));

    (void)handle().search_symbol("a&text=b");
    EXPECT_EQ(sent("GET", "/api/suggest").back().target, "/api/suggest?text=a%26text%3Db");

    auto info = handle().get_instrument_info("AAPL");
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->symbol, "AAPL");
    EXPECT_EQ(info->id, "1001");
    // timezoneOffset=-300 and withExDividends=true are fixed parts of the info URL.
    EXPECT_EQ(sent("GET", "/api/instruments/info").at(0).target,
              "/api/instruments/info?symbol=AAPL&timezoneOffset=-300&withExDividends=true");
}

TEST_F(ConnectorOperations, DefaultsOfTheInterface) {
    EXPECT_EQ(handle().broker_name(), "dxtrade");
    EXPECT_EQ(handle().get_positions(), std::vector<Position>{});
    EXPECT_EQ(handle().get_orders(), std::vector<SharedOrder>{});
    handle().disconnect();
}

// A handle on a platform that does not know it (no login) or on nothing at all.
std::shared_ptr<DxTradeHandle> bare_handle(const std::string& base_url,
                                           std::optional<std::string> account) {
    // No login happens, so the simulator answers this handle with 401; nullopt leaves the account
    // unset.
    HandleParts parts;
    parts.base_url = base_url;
    parts.http_client = std::move(*HttpClient::create());
    parts.account = std::make_shared<SessionAccount>(std::move(account));
    return std::make_shared<DxTradeHandle>(std::move(parts));
}

TEST(ConnectorFailures, StatusErrorsAndTransportErrors) {
    SimProcess sim;
    auto stranger = bare_handle(sim.base_url(), std::nullopt);
    auto search = stranger->search_symbol("AAPL");
    ASSERT_FALSE(search);
    // Status errors name the status, the full URL and the answer body; display() prefixes the
    // kind.
    EXPECT_TRUE(search.error().display().starts_with("HTTP error: HTTP 401 from " + sim.base_url() +
                                                     "/api/suggest?text=AAPL: {"))
        << search.error().display();

    auto issue = stranger->request_short_locate("XYZ", 100);
    ASSERT_FALSE(issue);
    // Short locate failures use their own form: the operation, the URL with the empty account id,
    // and the bare status code.
    EXPECT_EQ(issue.error(),
              Error::http("Short locate issue failed: " + sim.base_url() +
                          "/api/shortlocate/issue?accountId=&symbol=XYZ&quantity=100: status "
                          "code 401"));
    EXPECT_EQ(stranger->accept_short_locate("1").error().text.find("Short locate accept failed: "),
              0u);
    EXPECT_EQ(
        stranger->decline_short_locate("1").error().text.find("Short locate decline failed: "), 0u);
    // Fire-and-forget requests succeed whatever the answer.
    EXPECT_TRUE(stranger->subscribe_quotes({"XYZ"}));
    EXPECT_TRUE(stranger->request_order_history(1, 2));
    // One marketdata PUT arrived, so the success did not come from skipping the request.
    EXPECT_EQ(sim.requests_to("PUT", "/api/marketdata").size(), 1u);

    // The 401s ended that session: nothing order-changing goes out on it any more.
    EXPECT_EQ(stranger->close_position("P1", "TSLA").error().kind, ErrorKind::SessionEnded);
    // The close was refused before sending: no close request reached the simulator.
    EXPECT_TRUE(sim.requests_to("POST", "/api/positions/close").empty());

    // Without an account the close request leaves accountId out.
    (void)bare_handle(sim.base_url(), std::nullopt)->close_position("P1", "TSLA");
    auto close = sim.requests_to("POST", "/api/positions/close");
    // A fresh handle has seen no 401, so its close does go out, and with no account the
    // positionKey has no accountId field.
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(close[0].body.find(R"({"positionKey":{"positionCode":"P1","symbol":"TSLA"},)"), 0u);

    // Port 1 on the loopback address is expected to refuse the connection. The error is of kind
    // Http but carries no status line, and subscriptions still report success.
    auto nowhere = bare_handle("http://127.0.0.1:1", "A1");
    auto cancel = nowhere->cancel_order("A1", "1");
    ASSERT_FALSE(cancel);
    EXPECT_EQ(cancel.error().kind, ErrorKind::Http);
    EXPECT_FALSE(cancel.error().text.starts_with("HTTP "));
    EXPECT_TRUE(nowhere->subscribe_quotes({}));
}

TEST(ConnectorAccountSwitch, RefusedSwitchKeepsTheOldAccount) {
    SimProcess sim;
    auto session = connect_demo(sim_config(sim.base_url()));
    ASSERT_TRUE(session) << session.error().display();
    ASSERT_TRUE(session->handle->switch_account("LV2002"));
    // The handle's account follows a switch the platform accepted.
    EXPECT_EQ(dx(*session).account_id(), "LV2002");

    ::testing::internal::CaptureStderr();
    // An unknown id makes the simulator answer 400.
    auto unknown = session->handle->switch_account("NOPE&x=1");
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(unknown);
    // The id is encoded in the URL, but the log line below names it raw.
    EXPECT_TRUE(unknown.error().text.starts_with("HTTP 400 from " + sim.base_url() +
                                                 "/api/accounts/switch?accountId=NOPE%26x%3D1: {"))
        << unknown.error().text;
    EXPECT_EQ(dx(*session).account_id(), "LV2002");
    EXPECT_NE(err.find("[auth] switch_account got 400 for account NOPE&x=1: "), std::string::npos);

    // Refused: the next order still names the account the platform is on.
    set_sim_fault(sim, "switch-403", true);
    ::testing::internal::CaptureStderr();
    // The fault stays set: this simulator belongs to this test alone.
    auto forbidden = session->handle->switch_account("PA1001");
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(forbidden);
    EXPECT_EQ(dx(*session).account_id(), "LV2002");
    (void)session->handle->place_order("SPY", "BUY", 1, "LIMIT", 1.0, "DAY", std::nullopt,
                                       std::nullopt);
    auto orders = sim.requests_to("POST", "/api/orders/single");
    ASSERT_EQ(orders.size(), 1u);
    // The order still names LV2002, the account the refused switch left in place.
    EXPECT_NE(orders[0].body.find(R"("accountId":"LV2002")"), std::string::npos) << orders[0].body;

    auto switches = sim.requests_to("POST", "/api/accounts/switch");
    // There are four switch requests though the handle made three, so one came from connecting;
    // the last is the refused PA1001.
    ASSERT_EQ(switches.size(), 4u);
    EXPECT_EQ(switches[1].target, "/api/accounts/switch?accountId=LV2002");
    EXPECT_EQ(switches[2].target, "/api/accounts/switch?accountId=NOPE%26x%3D1");
    // The push channel is not reopened by a switch from the handle.
    EXPECT_EQ(sim.requests_to("GET", "/client/connector").size(), 1u);

    auto unreachable = bare_handle("http://127.0.0.1:1", "A1");
    auto failed = unreachable->switch_account("B2");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Http);
    // A transport failure leaves the account as it was.
    EXPECT_EQ(unreachable->account_id(), "A1");
}

TEST(ConnectorAccountSwitch, RefusedSwitchStandsOnceThePushChannelConfirmsIt) {
    SimProcess sim(SimOptions::with_faults({"switch-error-applied"}));
    // The fault makes the switch answer 500 while the platform still switches and reports it on
    // the push channel, which the started streamer reads.
    auto session = connect_demo(sim_config(sim.base_url(), std::nullopt, true));
    ASSERT_TRUE(session) << session.error().display();
    // start() consumes the streamer, so it is moved out of the session.
    auto started = std::move(*session->streamer).start();
    ASSERT_TRUE(started);
    ::testing::internal::CaptureStderr();
    (void)session->handle->switch_account("LV2002");
    (void)::testing::internal::GetCapturedStderr();
    // The answer said 500, the platform switched and said so on the push channel.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 20 ms for up to 20 s, since the confirmation arrives asynchronously.
    while (dx(*session).account_id() != "LV2002" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dx(*session).account_id(), "LV2002");
}

TEST(SessionAccount, RefusedSwitchesWaitForThePlatformsWord) {
    const DxTradeMessage switched_to_b = AccountSwitchedMessage{"B"};
    DxTradeAccount b;
    b.id = "B";
    const DxTradeMessage list_with_b = AccountsMessage{{}, b};
    const DxTradeMessage switched_to_c = AccountSwitchedMessage{"C"};

    // Starts on A. A switch message counts only for the id begin_switch asked for. A message for
    // another id leaves the request pending, and an accounts message naming B as current confirms
    // it.
    SessionAccount account("A");
    account.observe(switched_to_b);  // nobody asked for B
    EXPECT_EQ(account.id(), "A");

    account.begin_switch("B");
    EXPECT_FALSE(account.confirmed("B"));
    account.observe(switched_to_c);
    EXPECT_EQ(account.id(), "A");
    account.observe(list_with_b);
    EXPECT_EQ(account.id(), "B");
    EXPECT_TRUE(account.confirmed("B"));

    account.begin_switch("C");
    // switched() applies the requested id at once, which ends the request, so the later message
    // for B is ignored.
    account.switched("C");
    EXPECT_EQ(account.id(), "C");
    account.observe(switched_to_b);  // no longer asked for
    EXPECT_EQ(account.id(), "C");
}

}  // namespace
}  // namespace kestrel::dxtrade::testing
