// What the HTTP client refuses: following a redirect to another origin (so a login or an order
// never reaches a server other than the platform) and reading an answer without bound.
#include <gtest/gtest.h>

#include "../../core/src/dxtrade/http_client.hpp"
#include "scripted_http.hpp"

namespace kestrel::dxtrade {
namespace {

using kestrel::testing::http_answer;
using kestrel::testing::ReceivedRequest;
using kestrel::testing::ScriptedHttpServer;

// One redirect scenario: the login answers with status and a Location on the same or another
// origin. then_method and body_kept are read only when followed is true.
struct RedirectCase {
    const char* name;
    Method method;
    const char* status;       // the platform's redirect
    bool to_other_origin;     // where its Location points
    bool followed;            // whether the client goes there
    const char* then_method;  // the method of the followed request
    bool body_kept;           // whether the followed request carries the body
};

class Redirects : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(Redirects, StayWithinThePlatformsOrigin) {
    const RedirectCase& c = GetParam();
    // A second origin that answers anything; any request reaching it fails the test.
    ScriptedHttpServer other(
        [](const ReceivedRequest&) { return http_answer("200 OK", "stolen"); });
    // target is filled in only after both servers exist, since a URL is known once its server is
    // built. The platform's handler reads it by reference when a request arrives.
    std::string target;
    ScriptedHttpServer platform([&](const ReceivedRequest& request) {
        if (request.target == "/api/auth/login")
            return http_answer(c.status, "", "Location: " + target + "\r\n");
        return http_answer("200 OK", "{\"ok\":true}");
    });
    target = c.to_other_origin ? other.url("/collect") : platform.url("/api/auth/next");

    auto client = HttpClient::create();
    ASSERT_TRUE(client);
    // Sent as the body on every method except GET, so the followed request shows whether the body
    // was carried along.
    const std::string secret = R"({"password":"hunter2","username":"u"})";
    auto result = (*client)->send(
        c.method, platform.url("/api/auth/login"), {{"Content-Type", "application/json"}},
        c.method == Method::Get ? std::nullopt : std::optional<std::string>(secret));

    EXPECT_TRUE(other.requests().empty()) << "another origin was contacted";
    const auto seen = platform.requests();
    // A refused redirect is a transport failure with no response attached, and the platform has
    // seen only the login request.
    if (!c.followed) {
        ASSERT_FALSE(result);
        EXPECT_FALSE(result.error().response);
        EXPECT_NE(result.error().transport_message.find("Redirect to another origin refused"),
                  std::string::npos)
            << result.error().transport_message;
        EXPECT_EQ(seen.size(), 1u);
        return;
    }
    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_EQ(result->body, "{\"ok\":true}");
    ASSERT_EQ(seen.size(), 2u);
    // The rows fix the method rules: 307 keeps POST and its body; 302 turns POST into GET and 303
    // turns PUT into GET, both without the body.
    EXPECT_EQ(seen[1].method, c.then_method);
    EXPECT_EQ(seen[1].target, "/api/auth/next");
    EXPECT_EQ(seen[1].body, c.body_kept ? secret : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Redirects,
    ::testing::Values(
        RedirectCase{"post_307_elsewhere", Method::Post, "307 Temporary Redirect", true, false, "",
                     false},
        RedirectCase{"post_308_elsewhere", Method::Post, "308 Permanent Redirect", true, false, "",
                     false},
        RedirectCase{"post_302_elsewhere", Method::Post, "302 Found", true, false, "", false},
        RedirectCase{"get_301_elsewhere", Method::Get, "301 Moved Permanently", true, false, "",
                     false},
        RedirectCase{"delete_307_elsewhere", Method::Delete, "307 Temporary Redirect", true, false,
                     "", false},
        RedirectCase{"post_307_same_origin", Method::Post, "307 Temporary Redirect", false, true,
                     "POST", true},
        RedirectCase{"post_302_same_origin", Method::Post, "302 Found", false, true, "GET", false},
        RedirectCase{"put_303_same_origin", Method::Put, "303 See Other", false, true, "GET",
                     false},
        RedirectCase{"get_301_same_origin", Method::Get, "301 Moved Permanently", false, true,
                     "GET", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Redirects, EndlessChainsStop) {
    std::string self;
    ScriptedHttpServer platform([&](const ReceivedRequest&) {
        return http_answer("302 Found", "", "Location: " + self + "\r\n");
    });
    self = platform.url("/again");
    auto client = HttpClient::create();
    // Each answer redirects back to the same server, so only the redirect limit can end the chain.
    auto result = (*client)->send(Method::Get, platform.url("/"), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().transport_message, "Maximum (5) redirects followed");
    // Five redirects are followed and the next is refused, so the server sees the first request
    // plus five more: 6.
    EXPECT_EQ(platform.requests().size(), 6u);
}

TEST(ResponseSize, AnswersBeyondTheCapFailInsteadOfFillingMemory) {
    // One byte over kMaxResponseBytes; the failure text names the cap as 16 MB.
    const std::string huge(kMaxResponseBytes + 1, 'x');
    ScriptedHttpServer platform([&](const ReceivedRequest& request) {
        if (request.target == "/small") return http_answer("500 Internal Server Error", "oops");
        // Both paths answer 500, so the cap applies while an error body is being read, not only on
        // success.
        return http_answer("500 Internal Server Error", huge);
    });
    auto client = HttpClient::create();
    auto result = (*client)->send(Method::Get, platform.url("/big"), {});
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().response);
    EXPECT_NE(result.error().transport_message.find("larger than 16 MB"), std::string::npos);

    // The same client still works afterwards.
    auto small = (*client)->send(Method::Get, platform.url("/small"), {});
    // Under the cap, a 500 fails with the response attached, body included.
    ASSERT_FALSE(small);
    ASSERT_TRUE(small.error().response);
    EXPECT_EQ(small.error().response->body, "oops");
}

TEST(ResponseSize, ErrorTextsKeepOnlyTheStartOfAnErrorPage) {
    // The page is 6 + 100000 + 7 = 100013 bytes.
    const std::string page = "<html>" + std::string(100000, 'y') + "</html>";
    const Error error = Error::http_status(502, "http://p/x", page);
    // The text keeps only a prefix of the body, under 2100 bytes in all, and marks the cut with an
    // ellipsis; a short body stays whole.
    EXPECT_LT(error.text.size(), 2100u);
    EXPECT_TRUE(error.text.starts_with("HTTP 502 from http://p/x: <html>yyy"));
    EXPECT_TRUE(error.text.ends_with("…"));
    EXPECT_EQ(Error::http_status(404, "u", "short").text, "HTTP 404 from u: short");
}

}  // namespace
}  // namespace kestrel::dxtrade
