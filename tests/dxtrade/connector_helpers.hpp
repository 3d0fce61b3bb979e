/*
 * Shared by the connector tests that run against a simulator process. The helpers build a config
 * aimed at the simulator, log in with its demo credentials, and reach the concrete platform handle
 * behind a session. They also switch simulator faults through an HTTP control endpoint and build
 * the exact, ordered header list that API requests are expected to carry.
 */
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../../core/src/dxtrade/connect.hpp"
#include "../../core/src/dxtrade/handle.hpp"
#include "../../core/src/dxtrade/http_client.hpp"
#include "kestrel/config.hpp"
#include "sim_process.hpp"

namespace kestrel::dxtrade::testing {

using kestrel::testing::RecordedRequest;
using kestrel::testing::SimOptions;
using kestrel::testing::SimProcess;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Compared verbatim with recorded requests, together with the client hints below.
inline constexpr const char* kChromeUa =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";
inline constexpr const char* kClientHints =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";

inline Config sim_config(const std::string& base_url, std::optional<std::string> account = {},
                         bool allow_live = false) {
    Config config;
    config.broker.base_url = base_url;
    config.account.id = std::move(account);
    config.account.allow_live = allow_live;
    return config;
}

// The simulator's built-in login.
inline Result<BrokerSession> connect_demo(const Config& config) {
    return connect_with_login(config, "demo", "demo");
}

// The cast is unchecked; the handle must really be a DxTradeHandle.
inline DxTradeHandle& dx(const BrokerSession& session) {
    return static_cast<DxTradeHandle&>(*session.handle);
}

// Switches a simulator fault on or off through its control endpoint.
inline void set_sim_fault(const SimProcess& sim, const std::string& name, bool on) {
    auto client = HttpClient::create();
    ASSERT_TRUE(client);
    // The body names the fault under "set" or "clear"; the doubled braces are literal braces for
    // fmt. A failed ASSERT here returns only from this helper, not from the calling test.
    auto r = (*client)->send(Method::Post, sim.base_url() + "/__sim/fault",
                             {{"Content-Type", "application/json"}},
                             fmt::format(R"({{"{}":["{}"]}})", on ? "set" : "clear", name));
    ASSERT_TRUE(r) << r.error().describe();
}

// The API header set as an order, a cancel or a subscription sends it.
inline Headers api_headers_expected(const RecordedRequest& r, const std::string& base_url,
                                    bool with_body) {
    // Session-specific values (Host, CSRF token, tracking id, Cookie) are copied from the request
    // itself, so only their presence and position are checked; a missing one becomes "?" and fails
    // the comparison.
    Headers h{{"Host", r.header("Host").value_or("?")},
              {"User-Agent", kChromeUa},
              {"Content-Type", "application/json; charset=UTF-8"},
              {"Accept", "*/*"},
              {"Accept-Language", "en-US,en;q=0.9"},
              {"Accept-Encoding", "gzip, deflate, br, zstd"},
              {"X-Requested-With", "XMLHttpRequest"},
              {"X-CSRF-Token", r.header("X-CSRF-Token").value_or("?")},
              {"X-Atmosphere-tracking-id", r.header("X-Atmosphere-tracking-id").value_or("?")},
              {"Sec-CH-UA", kClientHints},
              {"Sec-CH-UA-Mobile", "?0"},
              {"Sec-CH-UA-Platform", R"("Linux")"},
              {"Sec-Fetch-Dest", "empty"},
              {"Sec-Fetch-Mode", "cors"},
              {"Sec-Fetch-Site", "same-origin"},
              {"Origin", base_url},
              {"Referer", base_url + "/"},
              {"Cookie", r.header("Cookie").value_or("?")}};
    // Content-Length comes last and only for requests that carry a body, even an empty one.
    if (with_body) h.emplace_back("Content-Length", std::to_string(r.body.size()));
    return h;
}

}  // namespace kestrel::dxtrade::testing
