// Texts and unset numbers as TWS writes them: escaped non-ASCII from version 153, the unset
// sentinel wherever a number may be unset, notice texts of any length.

#include <gtest/gtest.h>

#include "client_helpers.hpp"
#include "decode_counting.hpp"
#include "text.hpp"
#include "tws/client.hpp"
#include "tws_sim_process.hpp"
#include "wire.hpp"

namespace tws::testing {
namespace {

using namespace std::chrono_literals;

// The largest finite double, written as TWS writes an unset number.
constexpr const char* kUnset = "1.7976931348623157E308";

// Unlike the other helpers, this one neither checks leftover fields nor flags a wrong alternative.
// It returns a default T whenever the message is missing or of another type.
template <class T>
T decoded_text_case(const std::string& p, int version) {
    size_t unread = 0;
    auto m = detail::decode_counting(bytes(p), version, unread);
    EXPECT_TRUE(m.has_value()) << version << ": " << (m ? "" : m.error().text);
    if (!m || !std::holds_alternative<T>(*m)) return {};
    return std::get<T>(*m);
}

TEST(DecodeText, UnicodeEscapesBecomeUtf8AndMalformedOnesStay) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"TOYOTA \\u81ea\\u52d5\\u8eca", "TOYOTA 自動車"},
        {"caf\\u00E9", "café"},
        {"\\ud83d\\ude00 up", "😀 up"},                 // a surrogate pair: one character
        {"half \\ud83d alone", "half \\ud83d alone"},  // a high surrogate without its pair
        {"\\ude00", "\\ude00"},                        // a low surrogate on its own
        {"\\u12", "\\u12"},                            // cut short
        {"\\u12G4 x", "\\u12G4 x"},                    // not hex
        {"C:\\users\\x", "C:\\users\\x"},              // a backslash that is no escape
        {"\\u0041\\u", "A\\u"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::unescape_unicode(c.in), c.out) << c.in;
}

// The oversized text is decoded at 152 so no unescaping applies.
TEST(DecodeText, ErrorTextsAreUnescapedFrom153AndCapped) {
    const std::string escaped = "Order rejected: \\u81ea";
    auto before = decoded_text_case<msg::Error>(payload({"4", "2", "7", "201", escaped}), 152);
    EXPECT_EQ(before.notice.text, escaped) << "before 153 a backslash is just a backslash";
    auto from = decoded_text_case<msg::Error>(payload({"4", "2", "7", "201", escaped}), 153);
    EXPECT_EQ(from.notice.text, "Order rejected: 自");

    // Ten megabytes of text: kept to the limit, cut on a character boundary.
    std::string huge = "x";
    while (huge.size() < (10u << 20)) huge += "\xe8\x87\xaa";
    auto capped = decoded_text_case<msg::Error>(payload({"4", "2", "-1", "2100", huge}), 152);
    // The extra 3 bytes allow for the "…" marker, which takes three bytes in UTF-8.
    EXPECT_LE(capped.notice.text.size(), detail::kNoticeTextLimit + 3);
    EXPECT_TRUE(capped.notice.text.ends_with("…"));
    EXPECT_EQ(capped.notice.text.substr(0, 4), "x\xe8\x87\xaa");
    const std::string body = capped.notice.text.substr(0, capped.notice.text.size() - 3);
    // After the leading "x", every character is three bytes, so a body length of 1 + 3k means the
    // cut fell between characters.
    EXPECT_EQ((body.size() - 1) % 3, 0u) << "no character cut in half";
}

TEST(DecodeText, UnsetNumbersAreAbsent) {
    // At 135 all three figures are sent. The unset daily one must be absent while the others keep
    // their values.
    auto pnl = decoded_text_case<msg::Pnl>(payload({"94", "9", kUnset, "30", "5"}), 135);
    EXPECT_FALSE(pnl.update.daily_pnl) << "the unset daily P&L is no figure";
    EXPECT_EQ(pnl.update.unrealized_pnl, 30.0);

    auto tick =
        decoded_text_case<msg::Tick>(payload({"1", "6", "5", "1", kUnset, "100", "0"}), 193);
    const auto* price = std::get_if<TickPrice>(&tick.data);
    ASSERT_TRUE(price);
    // An unset tick price is expected to read as a negative number, not as the sentinel value.
    EXPECT_LT(price->price, 0.0) << "an unset price is no price, never 1.8e308";
}

// For each version, a fresh simulator serves a long name with CJK and emoji characters. The client
// must receive it unchanged whether the version sends the text escaped or raw.
TEST(DecodeText, LongNamesFromTheSimulatorAtEitherSideOf153) {
    kestrel::testing::TwsSimOptions options;
    options.scenario_json =
        R"({"accounts": [{"id": "DU1234567"}],
            "symbols": [{"symbol": "7203", "con_id": 7203, "long_name": "TOYOTA 自動車 😀",
            "primary_exchange": "TSEJ", "currency": "JPY", "price": 2800, "spread": 1,
            "min_tick": 1}]})";
    for (int version : {152, 153, 193}) {
        SCOPED_TRACE(version);
        options.server_version = version;
        // Built inside the loop, so each version gets its own simulator, stopped at the end of the
        // iteration.
        kestrel::testing::TwsSimProcess sim(options);
        auto client = Client::connect(sim.address(), 1);
        ASSERT_TRUE(client) << client.error().text;
        auto details = (*client)->req_contract_details(smart_stock("7203", "JPY"));
        ASSERT_TRUE(details);
        auto read = details->next_for(10s);
        const auto* d = std::get_if<ContractDetails>(&read);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->long_name, "TOYOTA 自動車 😀");
    }
}

}  // namespace
}  // namespace tws::testing
