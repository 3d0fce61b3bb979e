// Opening a session against the simulator: the exact requests, cookies, CSRF, login failures,
// account switch and reconnect, the live-account guard and the stock-route repair.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "../../core/src/dxtrade/cookie_jar.hpp"
#include "../../core/src/dxtrade/login.hpp"
#include "../../core/src/dxtrade/route_repair.hpp"
#include "connector_helpers.hpp"

namespace kestrel::dxtrade::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Seconds elapsed on the steady clock, as a double, for the timing bounds.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Connects to the simulator and checks the first four requests in order: the page GET, the login
// POST, the push-channel upgrade and the account switch. Each request is checked with its exact
// headers.
TEST(ConnectorSession, OpensWithTheBrowserRequestsInOrder) {
    SimProcess sim;
    auto start = Clock::now();
    // Trailing slashes on the configured URL change nothing on the wire.
    auto session = connect_demo(sim_config(sim.base_url() + "///"));
    double took = seconds_since(start);
    ASSERT_TRUE(session) << session.error().display();
    // Account list at once, 3 s of settling, the 2 s pause after the switch; no reconnect.
    EXPECT_GT(took, 4.5);
    EXPECT_LT(took, 12.0);

    ASSERT_EQ(session->state.current_account_id(), "PA1001");
    EXPECT_FALSE(session->state.accounts.empty());
    EXPECT_EQ(dx(*session).account_id(), "PA1001");
    EXPECT_EQ(dx(*session).default_stock_route(), "SMART");
    // The tracking id has 36 characters, the length of the random_uuid form.
    EXPECT_EQ(dx(*session).tracking_id().size(), 36u);
    EXPECT_EQ(session->handle->broker_name(), "dxtrade");

    const std::string base = sim.base_url();
    const std::string host = "127.0.0.1:" + std::to_string(sim.port());
    auto requests = sim.requests();
    // Calls made after the switch may follow, so only a minimum count is required.
    ASSERT_GE(requests.size(), 4u);

    const RecordedRequest& page = requests[0];
    EXPECT_EQ(page.method, "GET");
    EXPECT_EQ(page.target, "/");
    // Headers are compared as an ordered list, so both the order and the exact values of these
    // browser-style navigation headers are part of the check.
    EXPECT_EQ(page.headers,
              (Headers{{"Host", host},
                       {"User-Agent", kChromeUa},
                       {"Accept",
                        "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,"
                        "image/webp,image/apng,*/*;q=0.8"},
                       {"Accept-Language", "en-US,en;q=0.9"},
                       {"Accept-Encoding", "gzip, deflate, br, zstd"},
                       {"Sec-CH-UA", kClientHints},
                       {"Sec-CH-UA-Mobile", "?0"},
                       {"Sec-CH-UA-Platform", R"("Linux")"},
                       {"Sec-Fetch-Dest", "document"},
                       {"Sec-Fetch-Mode", "navigate"},
                       {"Sec-Fetch-Site", "none"},
                       {"Sec-Fetch-User", "?1"},
                       {"Upgrade-Insecure-Requests", "1"}}));

    const RecordedRequest& login = requests[1];
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(login.target, "/api/auth/login");
    EXPECT_EQ(login.body, R"({"password":"demo","username":"demo"})");
    // The cookies the page set must travel with the login. This text is kept to compare with the
    // cookies sent later.
    const std::string page_cookies = login.header("Cookie").value_or("");
    EXPECT_NE(page_cookies.find("LOCALE=en_US"), std::string::npos);
    // The header list every XHR-style call shares. Content-Length comes from the recorded body, so
    // the list does not hard-code the login text.
    Headers xhr{{"Host", host},
                {"User-Agent", kChromeUa},
                {"Content-Type", "application/json; charset=UTF-8"},
                {"Accept", "*/*"},
                {"Accept-Language", "en-US,en;q=0.9"},
                {"Accept-Encoding", "gzip, deflate, br, zstd"},
                {"X-Requested-With", "XMLHttpRequest"},
                {"Sec-CH-UA", kClientHints},
                {"Sec-CH-UA-Mobile", "?0"},
                {"Sec-CH-UA-Platform", R"("Linux")"},
                {"Sec-Fetch-Dest", "empty"},
                {"Sec-Fetch-Mode", "cors"},
                {"Sec-Fetch-Site", "same-origin"},
                {"Origin", base},
                {"Referer", base + "/"},
                {"Cookie", page_cookies},
                {"Content-Length", std::to_string(login.body.size())}};
    EXPECT_EQ(login.headers, xhr);

    const RecordedRequest& upgrade = requests[2];
    EXPECT_EQ(upgrade.target,
              "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
              "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
              "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
              "&sessionState=dx-new&guest-mode=false");
    // The login's cookies (a new session id, the user cookie) reach the push channel.
    const std::string login_cookies = upgrade.header("Cookie").value_or("");
    // A cookie string that differs from the page's shows the jar merged the login's Set-Cookie
    // answers before the upgrade was sent.
    EXPECT_NE(login_cookies, page_cookies);
    EXPECT_NE(login_cookies.find("DXT_USER=demo"), std::string::npos);
    // The upgrade sends only these seven headers, in this order. Unlike the XHR calls, it has no
    // User-Agent, Sec-Fetch or Accept headers.
    EXPECT_EQ(upgrade.header_names(),
              (std::vector<std::string>{"Host", "Cookie", "Origin", "Connection", "Upgrade",
                                        "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
    EXPECT_EQ(upgrade.header("Host"), host);
    EXPECT_EQ(upgrade.header("Origin"), base);
    EXPECT_EQ(upgrade.header("Connection"), "Upgrade");
    EXPECT_EQ(upgrade.header("Upgrade"), "websocket");
    EXPECT_EQ(upgrade.header("Sec-WebSocket-Version"), "13");
    // 24 characters is the base64 length of the 16 random bytes that a WebSocket key holds.
    EXPECT_EQ(upgrade.header("Sec-WebSocket-Key").value_or("").size(), 24u);

    const RecordedRequest& switched = requests[3];
    EXPECT_EQ(switched.method, "POST");
    EXPECT_EQ(switched.target, "/api/accounts/switch?accountId=PA1001");
    // The switch uses the XHR list with X-CSRF-Token placed at index 7, right after
    // X-Requested-With. The Cookie entry, second to last, becomes the login's cookies, and
    // Content-Length, last, becomes "0" because the switch has no body.
    Headers with_csrf = xhr;
    with_csrf.insert(with_csrf.begin() + 7,
                     {"X-CSRF-Token", switched.header("X-CSRF-Token").value_or("")});
    with_csrf[with_csrf.size() - 2].second = login_cookies;
    with_csrf.back().second = "0";
    EXPECT_EQ(switched.headers, with_csrf);
    // The token is the one read from the simulator page's meta tag, and it has 40 characters.
    EXPECT_EQ(switched.header("X-CSRF-Token").value_or("").size(), 40u);

    // Target equal to the current account: switched, but the push channel stays.
    EXPECT_EQ(sim.requests_to("GET", "/client/connector").size(), 1u);
    EXPECT_TRUE(sim.requests_to("PUT", "/api/userSettings").empty());

    // Cookies of the switch answer travel with later calls.
    ASSERT_TRUE(session->handle->subscribe_quotes({"AAPL"}));
    // The subscribe call shows that later requests carry the switch's cookies, the session's
    // tracking id and the same CSRF token.
    auto sub = sim.requests_to("PUT", "/api/instruments/subscribeInstrumentSymbols");
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_NE(sub[0].header("Cookie").value_or("").find("DXT_ACCOUNT=PA1001"), std::string::npos);
    EXPECT_EQ(sub[0].header("X-Atmosphere-tracking-id"), dx(*session).tracking_id());
    EXPECT_EQ(sub[0].header("X-CSRF-Token"), switched.header("X-CSRF-Token"));
}

// With the meta tag missing, extract_csrf gives an empty token. The session still opens and sends
// the X-CSRF-Token header with an empty value.
TEST(ConnectorSession, PageWithoutCsrfSendsAnEmptyToken) {
    SimProcess sim(SimOptions::with_faults({"no-csrf-meta"}));
    auto session = connect_demo(sim_config(sim.base_url()));
    ASSERT_TRUE(session) << session.error().display();
    auto switched = sim.requests_to("POST", "/api/accounts/switch");
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0].header("X-CSRF-Token"), "");
}

// Three ways to fail. A refused login gives the Login kind with the platform's answer in the text,
// and no upgrade is tried. A missing page gives the HTTP error display with its URL and the start
// of its body. A port where nothing listens gives the Http kind with some text.
TEST(ConnectorSession, LoginFailures) {
    SimProcess sim(SimOptions::with_faults({"login-refused"}));
    auto refused = connect_demo(sim_config(sim.base_url()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Login);
    EXPECT_EQ(refused.error().display(),
              "login failed: Login failed: {\"loginInfoTO\":{\"errorCode\":\"INVALID_CREDENTIALS\","
              "\"message\":\"Invalid username or password\",\"successful\":false}}");
    EXPECT_TRUE(sim.requests_to("GET", "/client/connector").empty());

    // Extra path on the configured URL sends the page GET to a path the simulator answers with
    // 404.
    auto missing_page = connect_demo(sim_config(sim.base_url() + "/no-such-page"));
    ASSERT_FALSE(missing_page);
    EXPECT_TRUE(missing_page.error().display().starts_with("HTTP error: HTTP 404 from " +
                                                           sim.base_url() + "/no-such-page: {"))
        << missing_page.error().display();

    auto nothing_listens = connect_demo(sim_config("http://127.0.0.1:1"));
    ASSERT_FALSE(nothing_listens);
    EXPECT_EQ(nothing_listens.error().kind, ErrorKind::Http);
    EXPECT_FALSE(nothing_listens.error().text.empty());
}

// Asking for an account other than the current one makes connect open a second push channel after
// the switch. That second upgrade carries the cookies the switch answer set.
TEST(ConnectorSession, OtherTargetAccountReopensThePushChannel) {
    SimProcess sim;
    auto session = connect_demo(sim_config(sim.base_url(), "LV2002", true));
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->state.current_account_id(), "LV2002");
    EXPECT_EQ(dx(*session).account_id(), "LV2002");
    auto upgrades = sim.requests_to("GET", "/client/connector");
    ASSERT_EQ(upgrades.size(), 2u);
    // The second upgrade carries the cookies the switch set.
    EXPECT_NE(upgrades[1].header("Cookie").value_or("").find("DXT_ACCOUNT=LV2002"),
              std::string::npos);
    auto switched = sim.requests_to("POST", "/api/accounts/switch");
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0].target, "/api/accounts/switch?accountId=LV2002");
}

// The switch-403 fault refuses every switch. When the target is already the current account, the
// refusal is only written to stderr and the session opens.
TEST(ConnectorSession, RefusedSwitchIsLoggedAndTheSessionOpens) {
    SimProcess sim(SimOptions::with_faults({"switch-403"}));
    ::testing::internal::CaptureStderr();
    auto session = connect_demo(sim_config(sim.base_url(), "PA1001"));
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_NE(err.find("[auth] switch_account got 403 for account PA1001: {"), std::string::npos)
        << err;

    // A refused switch to another account is not confirmed by the reopened push channel: no
    // session on an account other than the one asked for.
    ::testing::internal::CaptureStderr();
    // The same refusal with another target fails the connect with the switch request's HTTP 403
    // text.
    auto elsewhere = connect_demo(sim_config(sim.base_url(), "LV2002", true));
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(elsewhere);
    EXPECT_TRUE(elsewhere.error().text.starts_with("HTTP 403 from " + sim.base_url() +
                                                   "/api/accounts/switch?accountId=LV2002: {"))
        << elsewhere.error().text;
}

// Here the switch answers with an error but the platform did change the account. The session opens
// on LV2002, unlike the switch-403 case, where it stays refused.
TEST(ConnectorSession, RefusedSwitchThatThePlatformCarriedOutStands) {
    SimProcess sim(SimOptions::with_faults({"switch-error-applied"}));
    ::testing::internal::CaptureStderr();
    auto session = connect_demo(sim_config(sim.base_url(), "LV2002", true));
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->state.current_account_id(), "LV2002");
    EXPECT_EQ(dx(*session).account_id(), "LV2002");
}

// The live-only fault offers only LV2002. The default config refuses with the live account guard,
// naming LV2002 and paperMoney false. With the third config argument set to true, the same connect
// opens on LV2002.
TEST(ConnectorSession, LiveAccountGuard) {
    SimProcess sim(SimOptions::with_faults({"live-only"}));
    auto refused = connect_demo(sim_config(sim.base_url()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::live_account_guard("LV2002", false));
    EXPECT_EQ(refused.error().display(),
              "live account guard: account LV2002 is not a paper account (paperMoney=Some(false))."
              " Set allow_live = true to trade on live accounts.");
    auto allowed = connect_demo(sim_config(sim.base_url(), std::nullopt, true));
    ASSERT_TRUE(allowed) << allowed.error().display();
    EXPECT_EQ(allowed->state.current_account_id(), "LV2002");
}

// The account list never arrives. Connect waits about 12 s, settles, and then either refuses with
// the guard, whose account is "unknown" and whose paper flag is empty, or opens with no account.
// The opened session has no default route and sends no switch and no userSettings requests.
TEST(ConnectorSession, NoAccountListWaitsThenGuardsOrOpensWithoutAccount) {
    SimProcess sim(SimOptions::with_faults({"accounts-never"}));
    auto start = Clock::now();
    auto refused = connect_demo(sim_config(sim.base_url()));
    double took = seconds_since(start);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::live_account_guard("unknown", std::nullopt));
    // 12 s for the account list, then the settle phase.
    EXPECT_GT(took, 11.5);
    EXPECT_LT(took, 35.0);

    auto opened = connect_demo(sim_config(sim.base_url(), std::nullopt, true));
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_FALSE(opened->state.current_account_id());
    EXPECT_FALSE(dx(*opened).account_id());
    EXPECT_FALSE(dx(*opened).default_stock_route());
    EXPECT_TRUE(sim.requests_to("POST", "/api/accounts/switch").empty());
    EXPECT_TRUE(sim.requests_to("PUT", "/api/userSettings").empty());
}

// One route-repair scenario: the simulator faults, the expected userSettings methods in order, and
// the expected default route, where nullopt means the repair failed.
struct RouteCase {
    const char* name;
    std::vector<std::string> faults;
    std::vector<std::string> methods;  // userSettings requests, in order
    std::optional<std::string> route;
};

class RouteRepair : public ::testing::TestWithParam<RouteCase> {};

// Every userSettings request must carry the same body and the same six headers in order. The
// warning must appear exactly when the route stays unset, and later orders must carry a route only
// when one is set.
TEST_P(RouteRepair, StoresSmartOrWarns) {
    const RouteCase& c = GetParam();
    SimProcess sim(SimOptions::with_faults(c.faults));
    ::testing::internal::CaptureStderr();
    auto session = connect_demo(sim_config(sim.base_url()));
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(dx(*session).default_stock_route(), c.route);

    std::vector<std::string> methods;
    for (const auto& r : sim.requests()) {
        if (r.path() != "/api/userSettings") continue;
        methods.push_back(r.method);
        // The setting key is "DEFAULT_ORDER_ROUTE_", then the account id, then " STOCK", and its
        // value is always SMART.
        EXPECT_EQ(r.body, R"({"settings":{"DEFAULT_ORDER_ROUTE_PA1001 STOCK":"SMART"}})");
        // These writes send far fewer headers than the XHR list: no Accept, no Sec-Fetch headers,
        // no Origin and no Referer.
        EXPECT_EQ(r.header_names(),
                  (std::vector<std::string>{"Host", "User-Agent", "Content-Type", "X-CSRF-Token",
                                            "Cookie", "Content-Length"}));
    }
    EXPECT_EQ(methods, c.methods);
    bool warned =
        err.find("[connect] WARNING: Could not set default stock route: ") != std::string::npos;
    EXPECT_EQ(warned, !c.route) << err;
    if (!c.route) {
        EXPECT_NE(err.find("[connect] Set the default STOCK route to SMART in the Orvanta web UI "
                           "to fix this.\n"),
                  std::string::npos);
    }

    // Orders carry the route only when the session has one.
    ASSERT_TRUE(
        session->handle
            ->place_order("AAPL", "BUY", 1, "LIMIT", 100.0, "DAY", std::nullopt, std::nullopt)
            .has_value() ||
        !c.route);
    auto orders = sim.requests_to("POST", "/api/prospectiveMetrics/orders/single");
    ASSERT_EQ(orders.size(), 1u);
    auto payload = nlohmann::json::parse(orders[0].body);
    EXPECT_EQ(payload.contains("route"), c.route.has_value());
}

// Three scenarios. In put, the first PUT succeeds. In post_after_put, a failed PUT is followed by
// a POST that succeeds. In both_fail, both writes fail, the route stays unset and the warning is
// printed.
INSTANTIATE_TEST_SUITE_P(ConnectorSession, RouteRepair,
                         ::testing::Values(RouteCase{"put", {"no-stock-route"}, {"PUT"}, "SMART"},
                                           RouteCase{"post_after_put",
                                                     {"no-stock-route", "usersettings-put-fails"},
                                                     {"PUT", "POST"},
                                                     "SMART"},
                                           RouteCase{"both_fail",
                                                     {"no-stock-route", "usersettings-both-fail"},
                                                     {"PUT", "POST"},
                                                     std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Logins in a storm whose channels close before the routes arrive: the setting is written once
// per run, and again only after the platform showed another one.
TEST(ConnectorSession, RouteRepairWritesOncePerRunUnlessThePlatformChangesIt) {
    // Logs in once, then calls repair_stock_route directly with that login's CSRF token and
    // cookies, one step at a time. Before a step, stock_route_seen gives the simulator the setting
    // that login shows. The PUT count must grow only at the first step and when a different route
    // (ARCA) shows. Each step still returns SMART.
    SimProcess sim;
    auto client = HttpClient::create();
    ASSERT_TRUE(client);
    CookieJar cookies;
    auto csrf = log_in(**client, sim.base_url(), "demo", "demo", cookies);
    ASSERT_TRUE(csrf) << csrf.error().display();
    struct Step {
        const char* name;
        std::optional<std::string> seen;  // the platform's setting at this login
        size_t writes;
    };
    const Step steps[] = {
        {"first login", std::nullopt, 1},
        {"next login of the storm", std::nullopt, 1},
        {"the stored setting shows", "SMART", 1},
        {"the trader changed it on the platform", "ARCA", 2},
    };
    for (const auto& k : steps) {
        SCOPED_TRACE(k.name);
        if (k.seen) stock_route_seen(sim.base_url(), "PA1001", *k.seen);
        EXPECT_EQ(repair_stock_route(**client, sim.base_url(), *csrf, cookies.to_header_string(),
                                     "PA1001", {}),
                  "SMART");
        EXPECT_EQ(sim.requests_to("PUT", "/api/userSettings").size(), k.writes);
    }
}

}  // namespace
}  // namespace kestrel::dxtrade::testing
