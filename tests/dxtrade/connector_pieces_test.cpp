// The connector's pure pieces: cookies, CSRF extraction, URL texts, order payloads, request ids,
// HTTP failure texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>

#include "../../core/src/dxtrade/cookie_jar.hpp"
#include "../../core/src/dxtrade/http_client.hpp"
#include "../../core/src/dxtrade/login.hpp"
#include "../../core/src/dxtrade/order_payload.hpp"
#include "../../core/src/dxtrade/url_text.hpp"

namespace kestrel::dxtrade {
namespace {

// merge_set_cookies trims spaces around the name and the value and drops everything after the
// first semicolon, so Path, HttpOnly and Secure are never kept. An entry without '=' is skipped. A
// later cookie of the same name replaces the earlier one, so SESSION ends as def456. An empty
// value is kept, and only the first '=' splits, so B keeps "x=y". to_header_string sorts the
// cookies by name and joins them with "; ".
TEST(CookieJar, KeepsTrimmedNameAndValueAndIgnoresAttributes) {
    CookieJar jar;
    jar.merge_set_cookies({"  SESSION =  abc123  ; Path=/; HttpOnly", "no-equals-sign; Path=/",
                           "LOCALE=en_US", "SESSION=def456; Secure", "EMPTY=", "B=x=y"});
    EXPECT_EQ(jar.to_header_string(), "B=x=y; EMPTY=; LOCALE=en_US; SESSION=def456");
}

// A control character anywhere in the name or value drops that whole cookie, so CR, 0x01 and DEL
// all count. This keeps a Set-Cookie answer from smuggling a header line into later requests, and
// only A=1 survives here.
TEST(CookieJar, DropsCookiesWithControlCharacters) {
    CookieJar jar;
    jar.merge_set_cookies({"A=1", "B=2\rX-Injected: 1", "C\x01=3", "D=4\x7f; Path=/"});
    EXPECT_EQ(jar.to_header_string(), "A=1");
}

// A jar with no cookies gives an empty header string. An entry without '=' adds nothing, so the
// jar stays empty.
TEST(CookieJar, EmptyJarGivesEmptyHeader) {
    CookieJar jar;
    EXPECT_EQ(jar.to_header_string(), "");
    jar.merge_set_cookies({"flag-without-value"});
    EXPECT_TRUE(jar.empty());
}

// extract_csrf takes the content of the meta tag whose name is csrf. It skips earlier meta tags
// without that name and allows other attributes between name and content. It gives an empty token
// when the tag or its content is missing, when the quote is never closed, or when the value holds
// a control character.
TEST(Csrf, ReadsTheMetaContentOrGivesEmpty) {
    struct Case {
        const char* page;
        const char* token;
    } cases[] = {
        {R"(<meta name="csrf" content="tok-1">)", "tok-1"},
        {R"(<meta content="early"><meta name="csrf" id="x" content="tok-2">)", "tok-2"},
        {R"(<meta name="other" content="nope">)", ""},
        {R"(<meta name="csrf" content="unterminated)", ""},
        {R"(<meta name="csrf">)", ""},
        {"<meta name=\"csrf\" content=\"tok\r\nX-Injected: 1\">", ""},
        {"<meta name=\"csrf\" content=\"tok\x1b\">", ""},
        {"", ""},
    };
    // Adding the page to the failure message shows which case failed.
    for (const auto& c : cases) EXPECT_EQ(extract_csrf(c.page), c.token) << c.page;
}

// query_value keeps letters, digits and "-._~" and percent-encodes every other byte in uppercase
// hex. Because of this, '&' and '=' inside a value cannot start a new query parameter. Multi-byte
// UTF-8 is encoded byte by byte, so é (C3 A9) becomes %C3%A9.
TEST(UrlText, QueryValuesCannotAddParameters) {
    EXPECT_EQ(query_value("PA1001"), "PA1001");
    EXPECT_EQ(query_value("A-1.b_2~"), "A-1.b_2~");
    EXPECT_EQ(query_value("X&accountId=Y"), "X%26accountId%3DY");
    EXPECT_EQ(query_value("a b#c?d/e+f%"), "a%20b%23c%3Fd%2Fe%2Bf%25");
    EXPECT_EQ(query_value("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(query_value(""), "");
}

// trim_base_url strips every trailing slash, not just one. push_base swaps https for wss and http
// for ws and keeps the host and port. host_of returns host:port without the scheme or path, and it
// also works when no scheme is given.
TEST(UrlText, BaseUrlForms) {
    EXPECT_EQ(trim_base_url("https://x.example.com///"), "https://x.example.com");
    EXPECT_EQ(trim_base_url("https://x.example.com"), "https://x.example.com");
    EXPECT_EQ(push_base("https://x.example.com"), "wss://x.example.com");
    EXPECT_EQ(push_base("http://127.0.0.1:8080"), "ws://127.0.0.1:8080");
    EXPECT_EQ(host_of("https://x.example.com:8443/trade"), "x.example.com:8443");
    EXPECT_EQ(host_of("http://127.0.0.1:9"), "127.0.0.1:9");
    EXPECT_EQ(host_of("x.example.com/path"), "x.example.com");
}

// payload fills a fixed request id when none is set, then parses the text so that tests can look
// up members instead of comparing whole strings.
nlohmann::json payload(OrderRequest order) {
    if (order.request_id.empty()) order.request_id = "gwt-uid-1234-tid";
    return nlohmann::json::parse(order_payload_json(order));
}

// limit builds a LIMIT DAY order for AAPL on PA1001 at 101.25. Only the side and quantity vary,
// and each test changes fields from this base.
OrderRequest limit(std::string side, double quantity) {
    OrderRequest order;
    order.account_id = "PA1001";
    order.symbol = "AAPL";
    order.side = std::move(side);
    order.quantity = quantity;
    order.order_type = "LIMIT";
    order.limit_price = 101.25;
    order.time_in_force = "DAY";
    return order;
}

// Members are sorted by name at every level, including inside the single leg. The defaults show
// here: ratioQuantity 1, positionEffect OPENING and directExchange false. There is no route member
// because none is set.
TEST(OrderPayload, MembersAreSortedAndComplete) {
    OrderRequest order = limit("BUY", 10);
    order.request_id = "gwt-uid-4321-abc";
    EXPECT_EQ(order_payload_json(order),
              R"({"accountId":"PA1001","directExchange":false,"legs":[{"positionEffect":"OPENING",)"
              R"("ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":101.25,"orderSide":"BUY",)"
              R"("orderType":"LIMIT","quantity":10,"requestId":"gwt-uid-4321-abc",)"
              R"("timeInForce":"DAY"})");
}

// Only the exact text "SELL" makes the quantity negative, and lowercase "sell" counts as a buy.
// The magnitude is used either way, so BUY -3 gives 3 and SELL -100 gives -100. A zero is written
// as a float, 0.0 or -0.0. A huge or infinite quantity is clamped to the int64 limits, and NaN
// becomes null.
TEST(OrderPayload, SignedQuantity) {
    struct Case {
        const char* side;
        double quantity;
        const char* text;
    } cases[] = {
        {"SELL", 100, "-100"},
        {"SELL", -100, "-100"},
        {"BUY", 0.5, "0.5"},
        {"BUY", -3, "3"},
        {"sell", 100, "100"},
        {"BUY", 0, "0.0"},
        {"SELL", 0, "-0.0"},
        {"SELL", 2.5, "-2.5"},
        {"BUY", 1e300, "9223372036854775807"},
        {"SELL", std::numeric_limits<double>::infinity(), "-9223372036854775808"},
        {"BUY", std::nan(""), "null"},
    };
    for (const auto& c : cases) {
        std::string text = order_payload_json(limit(c.side, c.quantity));
        // The trailing comma anchors the match, so an expected "-100" cannot match inside a longer
        // number.
        std::string member = "\"quantity\":" + std::string(c.text) + ",";
        EXPECT_NE(text.find(member), std::string::npos) << c.side << " " << c.quantity << text;
    }
}

// limitPrice is sent only for LIMIT and STOP_LIMIT, and only when a price is set. MARKET and STOP
// drop it even when a price is given.
TEST(OrderPayload, LimitPriceOnlyForPricedTypes) {
    struct Case {
        const char* type;
        std::optional<double> price;
        bool has_price;
    } cases[] = {
        {"LIMIT", 10.5, true}, {"STOP_LIMIT", 10.5, true},     {"MARKET", 10.5, false},
        {"STOP", 10.5, false}, {"LIMIT", std::nullopt, false},
    };
    for (const auto& c : cases) {
        OrderRequest order = limit("BUY", 1);
        order.order_type = c.type;
        order.limit_price = c.price;
        EXPECT_EQ(payload(order).contains("limitPrice"), c.has_price) << c.type;
    }
    OrderRequest infinite = limit("BUY", 1);
    infinite.limit_price = std::numeric_limits<double>::infinity();
    // An infinite limit price is still sent, but as JSON null.
    EXPECT_TRUE(payload(infinite)["limitPrice"].is_null());
}

// instrumentId is sent as a JSON integer only when the whole text is one optional sign followed by
// digits that fit in int64. The int64 minimum is accepted. Letters, a lone or doubled sign, a
// leading space, the empty text, an overflowing value or an unset id all leave the member out.
TEST(OrderPayload, InstrumentIdOnlyWhenWholeInteger) {
    struct Case {
        std::optional<std::string> id;
        std::optional<int64_t> sent;
    } cases[] = {
        {"12345", 12345},
        {"+7", 7},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-5", std::nullopt},
        {"-", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {" 1", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        OrderRequest order = limit("BUY", 1);
        order.instrument_id = c.id;
        nlohmann::json leg = payload(order)["legs"][0];
        if (c.sent) {
            // value_or("-") labels the unset case in the failure message.
            EXPECT_EQ(leg["instrumentId"].get<int64_t>(), *c.sent) << c.id.value_or("-");
        } else {
            EXPECT_FALSE(leg.contains("instrumentId")) << c.id.value_or("-");
        }
    }
}

// route appears only when it is set. position_effect replaces the leg's default OPENING. An empty
// account id is still sent, as an empty string.
TEST(OrderPayload, RouteAndPositionEffect) {
    OrderRequest order = limit("BUY", 1);
    EXPECT_FALSE(payload(order).contains("route"));
    order.route = "SMART";
    order.position_effect = "CLOSING";
    auto json = payload(order);
    EXPECT_EQ(json["route"], "SMART");
    EXPECT_EQ(json["legs"][0]["positionEffect"], "CLOSING");
    order.account_id = "";
    EXPECT_EQ(payload(order)["accountId"], "");
}

// The bytes FF FE are not valid UTF-8. The function answers with a text starting "<serialize
// error: " instead of a payload.
TEST(OrderPayload, InvalidTextReportsASerializeError) {
    OrderRequest order = limit("BUY", 1);
    order.symbol = "\xFF\xFE";
    EXPECT_TRUE(order_payload_json(order).starts_with("<serialize error: "));
}

// positionKey holds accountId, positionCode and symbol, and requestId follows it. An unset account
// drops accountId entirely, while an empty positionCode is still sent.
TEST(ClosePosition, MembersInPlatformOrder) {
    EXPECT_EQ(close_position_json("PA1001", "", "TSLA", "gwt-uid-1000-u"),
              R"({"positionKey":{"accountId":"PA1001","positionCode":"","symbol":"TSLA"},)"
              R"("requestId":"gwt-uid-1000-u"})");
    EXPECT_EQ(close_position_json(std::nullopt, "P1", "TSLA", "r"),
              R"({"positionKey":{"positionCode":"P1","symbol":"TSLA"},"requestId":"r"})");
}

// gwt_request_id has the form "gwt-uid-", then a four-digit number from 1000 to 9999, then "-" and
// the given suffix. 200 draws check that range. random_uuid is a lowercase version-4 UUID whose
// variant nibble is 8, 9, a or b, and two calls differ.
TEST(RequestIds, GwtFormAndUuidForm) {
    std::regex gwt(R"(gwt-uid-(\d{4})-tracking)");
    for (int i = 0; i < 200; ++i) {
        std::smatch m;
        std::string id = gwt_request_id("tracking");
        ASSERT_TRUE(std::regex_match(id, m, gwt)) << id;
        int number = std::stoi(m[1]);
        EXPECT_GE(number, 1000);
        EXPECT_LE(number, 9999);
    }
    std::regex uuid(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
    EXPECT_TRUE(std::regex_match(random_uuid(), uuid));
    EXPECT_NE(random_uuid(), random_uuid());
}

// With a response, the error display reads "HTTP <status> from <final url>: <body>". describe adds
// a "(redirected from ...)" note when requested_url differs from the final url. A failure without
// a response carries its transport text as Error::http, and describe returns that text unchanged.
TEST(HttpFailureText, StatusAndTransportForms) {
    HttpResponse answer{.status = 404,
                        .url = "http://h/api/x",
                        .requested_url = "http://h/api/x",
                        .set_cookies = {},
                        .body = "not found"};
    // An empty first member means there is no transport text, so the failure comes from the
    // answer.
    HttpFailure status{{}, answer};
    EXPECT_EQ(status.to_error().display(), "HTTP error: HTTP 404 from http://h/api/x: not found");
    EXPECT_EQ(status.describe(), "http://h/api/x: status code 404");
    answer.requested_url = "http://h/old";
    EXPECT_EQ(HttpFailure({}, answer).describe(),
              "http://h/api/x: status code 404 (redirected from http://h/old)");
    HttpFailure transport{"Could not connect", std::nullopt};
    EXPECT_EQ(transport.to_error(), Error::http("Could not connect"));
    EXPECT_EQ(transport.describe(), "Could not connect");
}

// The six names are read in this order, and the first non-empty value wins. Here the empty
// HTTPS_PROXY is skipped, so http_proxy is used until all_proxy, which comes earlier in the order,
// is set. Every name is unset at the start and end so the test neither depends on nor leaks into
// the process environment.
TEST(HttpClientSettings, ProxyFromTheFirstUsableVariable) {
    const char* names[] = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                           "https_proxy", "HTTP_PROXY", "http_proxy"};
    for (const char* n : names) unsetenv(n);
    EXPECT_EQ(proxy_from_environment(), std::nullopt);
    setenv("http_proxy", "http://proxy.local:3128", 1);
    setenv("HTTPS_PROXY", "", 1);
    EXPECT_EQ(proxy_from_environment(), "http://proxy.local:3128");
    setenv("all_proxy", "socks5://s.local:1080", 1);
    EXPECT_EQ(proxy_from_environment(), "socks5://s.local:1080");
    for (const char* n : names) unsetenv(n);
}

}  // namespace
}  // namespace kestrel::dxtrade
