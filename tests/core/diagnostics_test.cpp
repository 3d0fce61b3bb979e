// Diagnostic lines: escaping and the process-wide sink.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/debug.hpp"

namespace kestrel {
namespace {

TEST(Diagnostics, ControlCharactersAreWrittenOut) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain [order] text", "plain [order] text"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        // A title-setting sequence and a screen clear lose their escape byte.
        {"\x1b]0;owned\x07 \x1b[2J", "\\x1b]0;owned\\x07 \\x1b[2J"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
        // C1 controls in UTF-8, and bytes that are not UTF-8 at all.
        {"csi\xc2\x9b"
         "31m",
         "csi\\u{9b}31m"},
        {"bad\x9b\xff", "bad\\x9b\\xff"},
        // Printable non-ASCII text stays as it is.
        {"caf\xc3\xa9 \xe2\x80\x94 \xe2\x96\x8c", "caf\xc3\xa9 \xe2\x80\x94 \xe2\x96\x8c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_controls(c.in), c.out) << c.out;
        EXPECT_EQ(escape_controls(c.out), c.out) << "escaping twice changes nothing";
    }
}

TEST(Diagnostics, TheSinkHandsEscapedLinesToItsWriter) {
    std::vector<std::string> lines;
    diagnostic_sink().redirect([&](std::string_view line) { lines.emplace_back(line); });
    warn_line("[order] payload: {}", "{\"x\":\"\x1b[2J\"}");
    diagnostic_sink().redirect({});
    warn_line("[test] back on standard error");
    EXPECT_EQ(lines, std::vector<std::string>{"[order] payload: {\"x\":\"\\x1b[2J\"}\n"});
}

}  // namespace
}  // namespace kestrel
