// Self-tests of the DXtrade simulator over real sockets: the push framing clients parse, the
// request log and fault switches that connector tests rely on, and survival of bad input.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Passed to posix_spawn so the simulator inherits this process's environment.
extern char** environ;

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A blocking TCP connection to a loopback port. A failed connect is recorded, not thrown. buffer
// holds received bytes that callers have not yet consumed; callers erase what they parse.
class Socket {
  public:
    explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A 2-second receive time-out bounds each read_more, so a silent server ends a read loop
        // instead of hanging the test.
        timeval timeout{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // Only open_push checks the result. round_trip writes regardless, and a failed connection
        // then shows up as a Response with status 0.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Socket() { ::close(fd_); }
    // Not copyable, so each descriptor is closed exactly once, by one destructor.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool connected() const { return connected_; }
    // MSG_NOSIGNAL keeps a peer-closed socket from raising SIGPIPE in the test process. The send
    // result is ignored, so a failed write surfaces only as a missing response.
    void write(const std::string& data) {
        (void)::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    }
    // Appends what arrives to the buffer; false on end of stream or time-out.
    bool read_more() {
        char chunk[8192];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        // Zero means the peer closed the connection; negative covers errors and the SO_RCVTIMEO
        // time-out.
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    std::string buffer;

  private:
    int fd_;
    bool connected_ = false;
};

// status stays 0 when no complete response head arrived.
struct Response {
    int status = 0;
    std::vector<std::string> set_cookies;
    std::string body;
};

// The leading CRLF keeps the match to header lines, never the status line. An absent header gives
// nullopt, which the caller reads as an empty body.
std::optional<std::size_t> content_length(const std::string& head) {
    std::smatch m;
    static const std::regex length(R"(\r\n[Cc]ontent-[Ll]ength: *(\d+))");
    if (!std::regex_search(head, m, length)) return std::nullopt;
    return std::stoul(m[1]);
}

// Sends a raw request text and reads one response (Connection: close is not needed).
Response round_trip(int port, const std::string& request) {
    Socket socket(port);
    socket.write(request);
    Response response;
    std::size_t head_end = std::string::npos;
    // Reads until the blank line ending the head. If the stream ends first, the default Response
    // with status 0 is returned.
    while ((head_end = socket.buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!socket.read_more()) return response;
    }
    std::string head = socket.buffer.substr(0, head_end);
    std::size_t length = content_length(head).value_or(0);
    // For example, head_end 100 and length 20 need 124 bytes: the head, the 4-byte separator and
    // the body. A stream that ends early leaves a shorter body.
    while (socket.buffer.size() < head_end + 4 + length) {
        if (!socket.read_more()) break;
    }
    // In "HTTP/1.1 200 OK", characters 9–11 hold the status code.
    response.status = std::stoi(head.substr(9, 3));
    response.body = socket.buffer.substr(head_end + 4, length);
    // Keeps only name=value from each Set-Cookie line; attributes after the first ';' are dropped,
    // so each entry can be sent back as a Cookie header.
    static const std::regex cookie(R"(\r\n[Ss]et-[Cc]ookie: *([^=]+)=([^;\r]*))");
    for (std::sregex_iterator it(head.begin(), head.end(), cookie), end; it != end; ++it) {
        response.set_cookies.push_back((*it)[1].str() + "=" + (*it)[2].str());
    }
    return response;
}

// Host always comes first and Content-Length after the caller's headers, an order the request-log
// test relies on. POST and PUT get Content-Length even with an empty body, so the server sees an
// explicit 0.
std::string request_text(const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::string& body = {}) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    if (!body.empty() || method == "POST" || method == "PUT") {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + body;
}

// UTF-16 code units of a UTF-8 text, the unit the size prefix counts in.
std::size_t utf16_length(const std::string& text) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

// start launches the simulator binary and learns its port from a file, and TearDown stops it and
// checks its exit. The helpers speak raw HTTP and WebSocket frames, so the tests see exactly what
// the simulator writes.
class SimDxtrade : public ::testing::Test {
  protected:
    void start(std::vector<std::string> extra = {}) {
        // The directory name includes the process id and test name, so concurrent test processes
        // do not share the port or log files.
        dir_ = fs::temp_directory_path() /
               ("sim-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        std::vector<std::string> args{KESTREL_SIM_DXTRADE_BIN, "--port-file",
                                      (dir_ / "port").string(), "--request-log",
                                      (dir_ / "requests.jsonl").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The simulator's standard output goes to a file in the test directory instead of the
        // test's own output.
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Polls for up to 200 × 50 ms = 10 s for the simulator to write its port file.
        for (int i = 0; i < 200 && !fs::exists(dir_ / "port"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::ifstream in(dir_ / "port");
        ASSERT_TRUE(in >> port_) << "the simulator did not announce its port";
    }

    // pid_ stays -1 when start was never called or spawn failed, so nothing is signalled then.
    // Death by a signal or a nonzero exit after SIGTERM fails the test.
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the simulator did not end cleanly";
        }
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(dir_, ec);
    }

    // Login page, then login; returns the cookie header of the session and the CSRF token.
    std::pair<std::string, std::string> log_in() {
        // The login page carries the CSRF token in a meta tag and sets the cookie that the login
        // request must send back.
        Response page = round_trip(port_, request_text("GET", "/", {}));
        std::smatch m;
        std::regex csrf(R"(name="csrf" content="([^"]+)\")");
        EXPECT_TRUE(std::regex_search(page.body, m, csrf));
        std::string token = m[1];
        Response login =
            round_trip(port_, request_text("POST", "/api/auth/login",
                                           {{"Content-Type", "application/json; charset=UTF-8"},
                                            {"Cookie", page.set_cookies.at(0)}},
                                           R"({"password":"demo","username":"demo"})"));
        EXPECT_EQ(json::parse(login.body)["loginInfoTO"]["successful"], true);
        std::string cookies;
        // Joins every cookie the login set into one Cookie header value separated by "; ".
        for (const auto& c : login.set_cookies) cookies += (cookies.empty() ? "" : "; ") + c;
        return {cookies, token};
    }

    // The WebSocket upgrade of the push channel, size tracking on.
    bool open_push(Socket& ws, const std::string& cookies) {
        if (!ws.connected()) return false;
        // TrackMessageSize=true selects the size-prefixed framing that the tests check. The key is
        // fixed, and the Sec-WebSocket-Accept answer is not verified.
        ws.write(request_text(
            "GET",
            "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
            "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true",
            {{"Cookie", cookies},
             {"Connection", "Upgrade"},
             {"Upgrade", "websocket"},
             {"Sec-WebSocket-Version", "13"},
             {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}}));
        while (ws.buffer.find("\r\n\r\n") == std::string::npos)
            if (!ws.read_more()) return false;
        // Only a 101 Switching Protocols answer counts as an open channel.
        if (ws.buffer.substr(0, 12) != "HTTP/1.1 101") return false;
        // Bytes after the head already belong to the first frames, so only the head is erased.
        ws.buffer.erase(0, ws.buffer.find("\r\n\r\n") + 4);
        return true;
    }

    // WebSocket messages until `count` arrived or nothing came for the socket's time-out.
    static std::vector<std::string> read_messages(Socket& ws, std::size_t count) {
        std::vector<std::string> messages;
        std::size_t at = 0;
        while (messages.size() < count) {
            // Server frames are unmasked text frames; lengths up to 64 KiB use the 16-bit form.
            const std::string_view rest = std::string_view(ws.buffer).substr(at);
            auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
            // 0x81 is FIN plus the text opcode. A length byte of 127 would announce the 64-bit
            // form, which this parser rejects.
            if (rest.size() >= 2 && (byte(0) != 0x81 || (byte(1) & 0x7F) == 127)) {
                ADD_FAILURE() << "expected a final text frame under 64 KiB";
                break;
            }
            const bool wide = rest.size() >= 2 && (byte(1) & 0x7F) == 126;
            const std::size_t offset = wide ? 4 : 2;
            if (rest.size() >= offset) {
                // Server frames carry no mask, so the payload follows the length directly. For
                // example, byte 1 = 5 means 5 bytes at offset 2, while byte 1 = 126 with bytes
                // 0x01 0x2C means 300 bytes at offset 4.
                const std::size_t length = wide ? (byte(2) << 8) | byte(3) : byte(1) & 0x7F;
                if (rest.size() >= offset + length) {
                    messages.emplace_back(rest.substr(offset, length));
                    at += offset + length;
                    continue;
                }
            }
            ws.buffer.erase(0, at);
            at = 0;
            if (!ws.read_more()) break;
        }
        ws.buffer.erase(0, at);
        return messages;
    }

    json request_log() {
        return json::parse(round_trip(port_, request_text("GET", "/__sim/requests", {})).body);
    }

    fs::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Asks for 9 messages: the tracking-id message plus at least the initial snapshot envelopes.
TEST_F(SimDxtrade, PushChannelSendsTrackingIdThenOneSizePrefixedEnvelopePerMessage) {
    start();
    auto [cookies, csrf] = log_in();
    Socket ws(port_);
    ASSERT_TRUE(open_push(ws, cookies));
    std::vector<std::string> messages = read_messages(ws, 9);
    ASSERT_GE(messages.size(), 9u);

    std::smatch m;
    // The first message has the form "<size>|<36-char id>|<digits>|X|", and its size counts
    // everything after the first bar.
    std::regex protocol(R"((\d+)\|([0-9a-f-]{36})\|(\d+)\|X\|)");
    ASSERT_TRUE(std::regex_match(messages[0], m, protocol)) << messages[0];
    // For example, "45|…" is 48 characters, minus the 2 digits and the bar, giving 45.
    EXPECT_EQ(std::stoul(m[1]), messages[0].size() - m[1].length() - 1);

    std::vector<std::string> types;
    for (std::size_t i = 1; i < messages.size(); ++i) {
        const std::string& frame = messages[i];
        auto bar = frame.find('|');
        ASSERT_NE(bar, std::string::npos) << frame;
        std::string payload = frame.substr(bar + 1);
        EXPECT_EQ(std::stoul(frame.substr(0, bar)), utf16_length(payload)) << frame;
        // Clients split frames at every "|": a payload must not contain one.
        EXPECT_EQ(payload.find('|'), std::string::npos) << payload;
        json envelope = json::parse(payload);
        types.push_back(envelope.at("type").get<std::string>());
        if (types.back() == "POSITIONS" || types.back() == "ORDERS") {
            EXPECT_EQ(envelope["accountId"], "PA1001");
        }
    }
    EXPECT_EQ(types.front(), "ACCOUNTS");
    auto position = [&](const std::string& t) {
        // A missing type yields types.size(), so the last check fails when no POSITIONS arrived.
        return std::find(types.begin(), types.end(), t) - types.begin();
    };
    EXPECT_LT(position("INSTRUMENTS"), position("POSITIONS"))
        << "positions name instruments by id only";
    EXPECT_LT(position("POSITIONS"), static_cast<long>(types.size()));
}

// More messages than a connection may have queued: the burst waits for the reader instead of
// cutting it off, and every message is one size-prefixed single-quote envelope.
TEST_F(SimDxtrade, FloodPushesEveryMessageAtTheReadersPace) {
    start();
    auto [cookies, csrf] = log_in();
    Socket ws(port_);
    ASSERT_TRUE(open_push(ws, cookies));
    // Subscribing AAPL with the session cookie and CSRF token gives the connection a market-data
    // subscription before the flood.
    Response subscribed = round_trip(
        port_, request_text("PUT", "/api/marketdata", {{"Cookie", cookies}, {"X-CSRF-Token", csrf}},
                            R"({"symbolsToAdd":["AAPL"],"symbolsToRemove":[]})"));
    ASSERT_EQ(subscribed.status, 200);
    Response flood = round_trip(
        port_, request_text("POST", "/__sim/flood", {}, R"({"type":"QUOTE","count":25000})"));
    ASSERT_EQ(flood.status, 200);
    // The flood reply counts the push connections it reached; only this test's socket is open.
    EXPECT_EQ(json::parse(flood.body)["connections"], 1);

    std::size_t quotes = 0;
    while (quotes < 25000) {
        // Asks only for the messages still missing. An empty batch means 2 s of silence, which
        // ends the loop and fails the final count.
        auto messages = read_messages(ws, 25000 - quotes);
        if (messages.empty()) break;
        for (const auto& frame : messages) {
            const std::string payload = frame.substr(frame.find('|') + 1);
            // Other envelope types can arrive between the quotes and are not counted.
            if (payload.find(R"({"type":"QUOTE")") != 0) continue;
            ++quotes;
            // Decoding each of them would make the test slow under the sanitizers; one in 1,000.
            if (quotes % 1000 != 1) continue;
            EXPECT_EQ(std::stoul(frame.substr(0, frame.find('|'))), utf16_length(payload));
            EXPECT_EQ(json::parse(payload)["body"].size(), 1u);
        }
    }
    // Price ticks push QUOTE messages too, so there may be a few more.
    EXPECT_GE(quotes, 25000u);
}

TEST_F(SimDxtrade, RequestLogKeepsHeadersInReceivedOrderAndLeavesOutControlRequests) {
    start();
    round_trip(port_, request_text("POST", "/api/auth/login",
                                   {{"Content-Type", "application/json; charset=UTF-8"},
                                    {"X-Zeta", "1"},
                                    {"accept", "*/*"}},
                                   R"({"password":"wrong","username":"demo"})"));
    // A control request under /__sim/ is sent so the test can show it stays out of the log.
    round_trip(port_, request_text("GET", "/__sim/faults", {}));
    json log = request_log();
    ASSERT_EQ(log.size(), 1u);
    const json& entry = log[0];
    EXPECT_EQ(entry["method"], "POST");
    EXPECT_EQ(entry["target"], "/api/auth/login");
    EXPECT_EQ(entry["body"], R"({"password":"wrong","username":"demo"})");
    std::vector<std::string> names;
    for (const auto& header : entry["headers"]) names.push_back(header[0]);
    // Header names keep their sent order and case: Host and Content-Length come from request_text,
    // and the lowercase "accept" stays lowercase.
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Content-Type", "X-Zeta", "accept",
                                               "Content-Length"}));

    // The file holds one JSON object per line, identical to the entry the log endpoint returned.
    std::ifstream file(dir_ / "requests.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    EXPECT_EQ(json::parse(line), entry);
    EXPECT_FALSE(std::getline(file, line)) << "control requests must not reach the file";
}

TEST_F(SimDxtrade, FaultsSwitchAtRuntimeAndUnknownNamesChangeNothing) {
    // Starts with precheck-500 on; login still succeeds under that fault, which the first check
    // relies on.
    start({"--fault", "precheck-500"});
    auto login_succeeds = [&] {
        Response r = round_trip(
            port_, request_text("POST", "/api/auth/login", {{"Content-Type", "application/json"}},
                                R"({"password":"demo","username":"demo"})"));
        return json::parse(r.body)["loginInfoTO"]["successful"] == true;
    };
    auto set_faults = [&](const std::string& body) {
        return round_trip(port_, request_text("POST", "/__sim/fault",
                                              {{"Content-Type", "application/json"}}, body));
    };
    EXPECT_TRUE(login_succeeds());
    // One request can both set and clear faults, and the reply lists the faults then active.
    Response set = set_faults(R"({"set":["login-refused"],"clear":["precheck-500"]})");
    EXPECT_EQ(set.status, 200);
    EXPECT_EQ(json::parse(set.body)["faults"], json::array({"login-refused"}));
    EXPECT_FALSE(login_succeeds());

    // An unknown name rejects the whole request with 400, so its clear of login-refused is not
    // applied either.
    Response unknown = set_faults(R"({"clear":["login-refused"],"set":["no-such-fault"]})");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_FALSE(login_succeeds()) << "a rejected switch request must not clear anything";

    set_faults(R"({"clear":["login-refused"]})");
    EXPECT_TRUE(login_succeeds());
}

TEST_F(SimDxtrade, BadRequestsGetErrorStatusesAndTheServerKeepsServing) {
    start();
    auto [cookies, csrf] = log_in();
    struct Case {
        std::string request;
        int status;
    } cases[] = {
        {"NOT HTTP AT ALL\r\n\r\n", 400},
        {request_text("GET", "/api/suggest?text=A", {}), 401},
        {request_text("POST", "/api/orders/single", {{"Cookie", cookies}}, "{}"), 403},
        {request_text("POST", "/api/orders/single", {{"Cookie", cookies}, {"X-CSRF-Token", csrf}},
                      "[1,"),
         400},
        {request_text(
             "POST", "/api/orders/single", {{"Cookie", cookies}, {"X-CSRF-Token", csrf}},
             R"({"accountId":"PA1001","requestId":"r1","legs":[{"symbol":"AAPL"}],"orderSide":"sell",)"
             R"("orderType":"LIMIT","quantity":5,"limitPrice":1,"timeInForce":"DAY"})"),
         400},
        {request_text("DELETE", "/api/orders/cancel?accountId=PA1001&orderChainId=x",
                      {{"Cookie", cookies}, {"X-CSRF-Token", csrf}}),
         400},
        {request_text("GET", "/api/instruments/info?symbol=NOPE", {{"Cookie", cookies}}), 404},
        {request_text("GET", "/api/no/such/thing", {{"Cookie", cookies}}), 404},
        {"POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999\r\n\r\n",
         413},
    };
    // A TRADE type, a zero count, a string count, a missing count and malformed JSON are each
    // refused by the flood control.
    for (const char* flood : {R"({"type":"TRADE","count":5})", R"({"type":"QUOTE","count":0})",
                              R"({"type":"ORDERS","count":"5"})", R"({"type":"ORDERS"})", "[1,"}) {
        EXPECT_EQ(round_trip(port_, request_text("POST", "/__sim/flood", {}, flood)).status, 400)
            << flood;
    }
    // Each case uses a new connection, so one bad request cannot corrupt the parsing of the next.
    for (const auto& c : cases) {
        EXPECT_EQ(round_trip(port_, c.request).status, c.status) << c.request;
    }
    // After every malformed or oversized request, an ordinary authenticated request still gets a
    // full answer.
    Response still =
        round_trip(port_, request_text("GET", "/api/suggest?text=ms", {{"Cookie", cookies}}));
    EXPECT_EQ(still.status, 200);
    EXPECT_EQ(json::parse(still.body)["suggests"][0]["name"], "MSFT");
}

}  // namespace
