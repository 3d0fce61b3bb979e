/*
 * Checks the debug lines that the push decoding path writes to stderr. A disabled test feeds noisy
 * frames through parse_atmosphere_frame and into_broker_events and throws the events away. The
 * enabled test then starts this same binary again, with only that disabled test selected and
 * KESTREL_DEBUG set. It captures the child's stderr in a temporary file and looks for the expected
 * lines in it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "messages_helpers.hpp"

namespace kestrel::dxtrade {
namespace {

// Concatenates n copies of s; an n of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Repeated 250 times in the FOO body, while the expected line stops after 199 copies, which shows
// that the logged body is shortened.
const std::string kEacute = "\xc3\xa9";

// Runs in a child process started with KESTREL_DEBUG set: the switch is read once per process.
TEST(DISABLED_PushDiagnosticsChild, DecodesNoisyFrames) {
    // Each entry provokes its own diagnostics: a non-JSON part, a good quote and a wrongly typed
    // one, and two envelopes in one frame with a numeric and a quoted account id. Long non-JSON
    // and broken-JSON parts are cut in the log, a long unknown body is cut too, and the routing
    // kind appears once with and once without its required member.
    const std::string frames[] = {
        "36|a1b2c3d4-e5f6-7890-abcd-ef1234567890|25000|X|",
        envelope("QUOTE", R"([{"symbol":"A","bid":1}])"),
        envelope("QUOTE", R"([{"symbol":"A","bid":"1"}])"),
        envelope("ORDERS", "[]", "12345") + "|" + envelope("POSITIONS", "[]", "\"A1\""),
        repeat("y", 500),
        "{" + repeat("a", 400),
        envelope("FOO", "\"" + repeat(kEacute, 250) + "\""),
        envelope("ACCOUNT_SWITCHED", R"({"accountId":"A2"})"),
        envelope("ACCOUNT_METRICS", "{}"),
        envelope("ACCOUNTS", "[]"),
        envelope("SHORT_LOCATE_ORDER", "[]"),
        envelope("SHORT_LOCATE_STATUS", R"({"status":"X"})"),
        envelope("DADI_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"A1":{"STOCK":"R"}}})"),
        envelope("DADI_DEFAULT_BROKERAGE_ROUTING", "{}"),
    };
    for (const auto& frame : frames) {
        // Only the logging matters here, so the returned events are dropped.
        for (auto& message : parse_atmosphere_frame(frame).messages)
            into_broker_events(std::move(message));
    }
}

std::vector<std::string> child_stderr_lines() {
    // The process id in the name keeps runs happening at the same time from sharing one file.
    const auto path =
        std::filesystem::temp_directory_path() / ("kestrel-push-diag-" + std::to_string(getpid()));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The child gets KESTREL_DEBUG with an empty value, its stdout is dropped, and its stderr goes
    // to the file.
    const std::string command =
        "KESTREL_DEBUG= '" + self +
        "' --gtest_also_run_disabled_tests --gtest_filter='DISABLED_PushDiagnosticsChild.*' "
        ">/dev/null 2>'" +
        path.string() + "'";
    // A non-zero exit status fails the test, but the captured lines are still read and checked.
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(path);
    return lines;
}

// Used where a line ends in parser text that the test does not pin down.
bool has_line_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& line : lines) {
        if (line.starts_with(prefix)) return true;
    }
    return false;
}

TEST(PushDiagnostics, LinesWhenDebugIsOn) {
    const auto lines = child_stderr_lines();
    // Matches whole lines only, so each expected string must equal a logged line exactly.
    auto has = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };

    for (const std::string& line : {
             std::string("[ws] Non-JSON frame part (1 chars): X"),
             std::string("[ws] Got message type=QUOTE accountId=null"),
             std::string("[ws] Got message type=ORDERS accountId=12345"),
             std::string("[ws] Got message type=POSITIONS accountId=\"A1\""),
             std::string("[ws] ORDERS raw body: []"),
             std::string("[ws] POSITIONS raw body: []"),
             "[ws] Non-JSON frame part (500 chars): " + repeat("y", 200),
             std::string(
                 "[ws] Unhandled message type=QUOTE body=[{\"symbol\":\"A\",\"bid\":\"1\"}]"),
             "[ws] Unhandled message type=FOO body=\"" + repeat(kEacute, 199),
             std::string("[ws] ACCOUNT_SWITCHED to A2"),
             std::string("[ws] Unhandled message type=ACCOUNT_METRICS body={}"),
             std::string("[ws] SHORT_LOCATE_ORDER raw body: []"),
             std::string("[ws] SHORT_LOCATE_STATUS raw body: {\"status\":\"X\"}"),
             std::string("[ws] Failed to convert SHORT_LOCATE_STATUS body to ShortLocateRequest"),
             std::string("[ws] DEFAULT_ROUTES: {\"A1\": {\"STOCK\": \"R\"}}"),
             std::string("[ws] Failed to parse DADI_DEFAULT_BROKERAGE_ROUTING: missing field "
                         "`defaultRoutes`"),
         }) {
        // Streaming the line names the missing diagnostic in the failure output.
        EXPECT_TRUE(has(line)) << line;
    }
    EXPECT_TRUE(has_line_starting(lines, "[ws] Failed to parse QUOTE body: "));
    EXPECT_TRUE(has_line_starting(lines, "[ws] Failed to parse ACCOUNTS body: "));
    // The raw text of a broken envelope is cut at 300 characters, after the parser's message.
    const std::string raw_tail = " | raw: {" + repeat("a", 299);
    // The broken-envelope line is matched only by its start and its cut tail, which leaves the
    // parser's message between them free.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&raw_tail](const std::string& line) {
        return line.starts_with("[ws] Failed to parse envelope: ") && line.ends_with(raw_tail);
    }));
    // A metrics body without metrics says nothing beyond the unhandled line.
    EXPECT_FALSE(has_line_starting(lines, "[ws] Failed to parse ACCOUNT_METRICS"));
}

}  // namespace
}  // namespace kestrel::dxtrade
