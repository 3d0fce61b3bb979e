// Records the push traffic of a running DXtrade simulator: logs in, opens the push channel,
// subscribes the market data of the given symbols and writes every text frame received during
// the given number of seconds, one per line. The push benchmark and the decoding tests replay
// what it wrote (bench/fixtures/push_traffic.txt, from bench/fixtures/push_scenario.json).
//
//   bench_record_push http://127.0.0.1:PORT SECONDS OUT_FILE [SYMBOL...]

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "../core/src/dxtrade/cookie_jar.hpp"
#include "../core/src/dxtrade/handshake.hpp"
#include "../core/src/dxtrade/http_client.hpp"
#include "../core/src/dxtrade/login.hpp"
#include "../core/src/dxtrade/push_connection.hpp"

using namespace kestrel::dxtrade;

int main(int argc, char** argv) {
    if (argc < 4) {
        fmt::print(stderr, "usage: {} BASE_URL SECONDS OUT_FILE [SYMBOL...]\n", argv[0]);
        return 2;
    }
    const std::string base_url = argv[1];
    const auto duration = std::chrono::seconds(std::stoi(argv[2]));
    auto client = HttpClient::create();
    if (!client) {
        fmt::print(stderr, "{}\n", client.error().text);
        return 1;
    }
    CookieJar cookies;
    auto csrf = log_in(**client, base_url, "demo", "demo", cookies);
    if (!csrf) {
        fmt::print(stderr, "login: {}\n", csrf.error().text);
        return 1;
    }
    const std::string host = base_url.substr(base_url.find("://") + 3);
    auto connection = open_push_connection(
        PushTarget{push_connect_url(base_url), host, cookies.to_header_string(), base_url});
    if (!connection) {
        fmt::print(stderr, "push: {}\n", connection.error().text);
        return 1;
    }
    std::string symbols;
    for (int i = 4; i < argc; ++i) symbols += fmt::format("{}\"{}\"", i > 4 ? "," : "", argv[i]);
    const HeaderList headers{{"Cookie", cookies.to_header_string()},
                             {"X-CSRF-Token", *csrf},
                             {"Content-Type", "application/json"}};
    if (auto subscribed = (*client)->send(
            Method::Put, base_url + "/api/marketdata", headers,
            fmt::format(R"({{"symbolsToAdd":[{}],"symbolsToRemove":[]}})", symbols));
        !subscribed) {
        fmt::print(stderr, "market data: {}\n", subscribed.error().describe());
        return 1;
    }
    (*connection)->set_read_timeout(std::chrono::seconds(1));
    std::ofstream out(argv[3], std::ios::binary);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::size_t frames = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        PushRead read = (*connection)->read(deadline);
        if (read.kind == PushReadKind::Closed || read.kind == PushReadKind::Failed) break;
        if (read.kind != PushReadKind::Text) continue;
        // Frames are compact JSON: a line break can only be white space, so one line each.
        for (char& c : read.text)
            if (c == '\n') c = ' ';
        out << read.text << '\n';
        ++frames;
    }
    (*connection)->close();
    fmt::print("{} frames\n", frames);
    return 0;
}
