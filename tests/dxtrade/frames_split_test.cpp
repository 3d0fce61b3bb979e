/*
 * Tests parse_atmosphere_frame, which turns one push frame into an optional tracking id, an
 * optional heartbeat interval and a list of decoded messages. A parameterised table feeds it
 * frames made of bars, size prefixes, ids and JSON envelopes, then compares the tracking id and
 * the QUOTE symbols that come out, in order. The remaining tests cover several cases: parts that
 * are not message envelopes are dropped, unknown types still count, and damaged, deeply nested,
 * huge or random input never crashes. Further tests check that UTF-16 size prefixes end each
 * message at the right byte, and that reusing the per-thread parser or an output frame gives the
 * same result as a fresh call.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "messages_helpers.hpp"

namespace kestrel::dxtrade {
namespace {

// A 36-character id in the hyphenated hex layout. The cases below show that a 36-character part of
// hex digits and hyphens, in either case and even all hyphens, counts as an id. A part with one
// non-hex letter, with 35 characters or with 36 plain digits does not.
constexpr const char* kId = "a1b2c3d4-e5f6-7890-abcd-ef1234567890";
// A second id in the same frame, used to show that only the first id found becomes the tracking
// id.
constexpr const char* kOtherId = "ffffffff-0000-1111-2222-333333333333";

// Each quote envelope has a one-element body, so every message it yields holds exactly one symbol,
// which is what the parameterised test reads back.
std::string quote(std::string_view symbol) {
    return envelope("QUOTE", "[{\"symbol\":\"" + std::string(symbol) + "\",\"bid\":1.5}]");
}

// A message behind its size prefix, counted in UTF-16 code units as the platform counts.
std::string sized(std::string_view message) {
    // A byte starts a character unless it is a continuation byte (top bits 10). A lead byte of
    // 0xF0 or more opens a four-byte sequence, which UTF-16 writes as a surrogate pair and so
    // counts 2. For example, "é" (C3 A9) counts 1, F0 9F 98 80 counts 2 and a stray 0x80 counts 0.
    std::size_t units = 0;
    for (unsigned char byte : message) {
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return std::to_string(units) + "|" + std::string(message);
}

// One table row; name becomes the gtest case name through the lambda at the end of the
// instantiation, so it holds only letters, digits and underscores.
struct FrameCase {
    const char* name;
    std::string frame;
    // Empty when the frame should yield no id.
    std::optional<std::string> tracking_id;
    std::vector<std::string> quote_symbols;  // the QUOTE messages expected, in order
};

class FrameSplit : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameSplit, YieldsTrackingIdAndMessages) {
    const FrameCase& c = GetParam();
    AtmosphereFrame result = parse_atmosphere_frame(c.frame);
    EXPECT_EQ(result.tracking_id, c.tracking_id);
    std::vector<std::string> symbols;
    // Every message must be a QUOTE with one entry; the ASSERT ends the case at the first message
    // that is not, printing it.
    for (const auto& message : result.messages) {
        auto* quotes = std::get_if<QuotesMessage>(&message);
        ASSERT_NE(quotes, nullptr) << ::testing::PrintToString(message);
        ASSERT_EQ(quotes->quotes.size(), 1u);
        symbols.push_back(quotes->quotes[0].symbol);
    }
    EXPECT_EQ(symbols, c.quote_symbols);
}

// For ASCII text the byte count equals the UTF-16 count, so kQuote.size() makes a correct prefix
// in the prefix_and_envelope row.
const std::string kQuote = quote("AAPL");

// The rows fix the splitting rules. A part with text after its JSON, or with two JSON values, is
// dropped whole, while white space around the JSON is allowed. A size prefix may be absent, wrong
// (the 10s before longer parts) or glued to the end of the previous JSON. A bar inside a JSON
// string keeps the part whole, with or without a correct prefix. Frames of digits, bars, nothing
// or garbage yield neither an id nor a message.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSplit,
    ::testing::Values(
        FrameCase{"handshake_reply", std::string("36|") + kId + "|25000|X|", kId, {}},
        FrameCase{
            "prefix_and_envelope", std::to_string(kQuote.size()) + "|" + kQuote, {}, {"AAPL"}},
        FrameCase{"envelope_without_prefix", kQuote, {}, {"AAPL"}},
        FrameCase{"digits_only", "12345", {}, {}}, FrameCase{"empty_frame", "", {}, {}},
        FrameCase{"bars_only", "|||", {}, {}},
        FrameCase{"several_envelopes",
                  "10|" + quote("A") + "|10|" + quote("B") + "|" + quote("C"),
                  {},
                  {"A", "B", "C"}},
        FrameCase{"id_then_envelope", std::string(kId) + "|" + quote("A"), kId, {"A"}},
        FrameCase{
            "first_id_wins", std::string(kId) + "|" + kOtherId + "|" + quote("A"), kId, {"A"}},
        FrameCase{"uppercase_id",
                  "ABCDEF01-2345-6789-ABCD-EF0123456789",
                  "ABCDEF01-2345-6789-ABCD-EF0123456789",
                  {}},
        FrameCase{"all_hyphens_is_an_id", std::string(36, '-'), std::string(36, '-'), {}},
        FrameCase{"36_digits_are_a_number", std::string(36, '7'), {}, {}},
        FrameCase{
            "non_hex_36_chars", "g1b2c3d4-e5f6-7890-abcd-ef1234567890|" + quote("A"), {}, {"A"}},
        FrameCase{"35_chars_not_an_id", std::string(kId).substr(1) + "|" + quote("A"), {}, {"A"}},
        FrameCase{"trailing_text_after_json", quote("A") + " x|" + quote("B"), {}, {"B"}},
        FrameCase{"two_values_in_one_part", quote("A") + quote("B"), {}, {}},
        FrameCase{"white_space_around_json", "  " + quote("A") + "\n\t", {}, {"A"}},
        FrameCase{"bar_inside_json_string",
                  envelope("QUOTE", "[{\"symbol\":\"A|B\"}]") + "|" + quote("C"),
                  {},
                  {"A|B", "C"}},
        FrameCase{"prefix_glued_to_json", quote("A") + "15|" + quote("B"), {}, {"A", "B"}},
        FrameCase{"sized_bar_inside_text", sized(quote("web|desk-7")), {}, {"web|desk-7"}},
        FrameCase{
            "two_sized_messages_in_one", sized(quote("A")) + sized(quote("B|C")), {}, {"A", "B|C"}},
        FrameCase{"sizes_count_utf16_units",
                  sized(quote("\xc3\xa9|\xf0\x9f\x98\x80")) + sized(quote("Z")),
                  {},
                  {"\xc3\xa9|\xf0\x9f\x98\x80", "Z"}},
        FrameCase{"sized_handshake_then_message",
                  sized(std::string(kId) + "|25000|X|") + sized(quote("A")),
                  kId,
                  {"A"}},
        FrameCase{"sized_heartbeat", "1|X", {}, {}},
        FrameCase{"garbage", "\x01\x02\xff\xfe|{{{|]]]|nul|{\"type\":", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each part breaks one envelope rule, named beside it; behind a prefix it must yield neither a
// message nor a tracking id.
TEST(FrameSplit, EnvelopesThatAreNotMessagesAreSkipped) {
    const std::vector<std::string> parts = {
        "[1,2]",                               // not an object
        "\"QUOTE\"",                           // a bare string
        "{\"body\":[]}",                       // no type
        "{\"type\":7,\"body\":[]}",            // type not text
        "{\"type\":null,\"body\":[]}",         // type null
        "{\"type\":\"QUOTE\",\"body\":[1]",    // unterminated
        "{\"type\":\"\\ud800\",\"body\":[]}",  // invalid escape
        "\xc3\x28",                            // invalid UTF-8
    };
    for (const auto& part : parts) {
        AtmosphereFrame result = parse_atmosphere_frame("5|" + part);
        EXPECT_TRUE(result.messages.empty()) << part;
        EXPECT_FALSE(result.tracking_id) << part;
    }
}

// A type the decoder does not know is still a message: it comes back as UnhandledMessage with its
// body as compact JSON, in frame order before the quote.
TEST(FrameSplit, UnknownTypesStillCountAsMessages) {
    AtmosphereFrame result = parse_atmosphere_frame(envelope("PING", "{}") + "|" + quote("A"));
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.messages[0], (DxTradeMessage{UnhandledMessage{"PING", RawJson{"{}"}}}));
    EXPECT_TRUE(std::holds_alternative<QuotesMessage>(result.messages[1]));
}

TEST(FrameSplit, HostileInputNeverEscapes) {
    // Deep nesting beyond the parser's limit, a large part and every byte value.
    std::string deep =
        "{\"type\":\"QUOTE\",\"body\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
    // The overly nested body makes the whole part fail, so not even an unhandled message comes
    // out.
    EXPECT_TRUE(parse_atmosphere_frame(deep).messages.empty());

    // A symbol of 1 << 20 = 1,048,576 bytes. The "123|" prefix does not match its size, yet the
    // message must come through whole.
    std::string big = envelope("QUOTE", "[{\"symbol\":\"" + std::string(1 << 20, 'Z') + "\"}]");
    auto result = parse_atmosphere_frame("123|" + big);
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(std::get<QuotesMessage>(result.messages[0]).quotes[0].symbol.size(), 1u << 20);

    // All 256 byte values, including the bar 0x7C and bytes that are not valid UTF-8, on both
    // sides of a bar; no part may decode.
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    EXPECT_TRUE(parse_atmosphere_frame(bytes + "|" + bytes).messages.empty());
}

TEST(FrameSplit, MutatedFramesNeverCrash) {
    // Valid envelopes of every kind, damaged at random: whatever decodes must also convert and
    // apply.
    const std::vector<std::string> seeds = {
        envelope(
            "ACCOUNTS",
            R"({"currentAccount":{"id":1,"paperMoney":true},"availableAccounts":[{"id":1,"tradeAssetTypes":["STOCK"]}]})"),
        envelope("ACCOUNT_SWITCHED", R"({"accountId":"1"})"),
        envelope("ACCOUNT_METRICS", R"({"allMetrics":{"equity":1.5,"openPl":-2}})", "1"),
        envelope(
            "ORDERS",
            R"([{"orderId":5,"quantity":-1,"instruments":{"B":1,"A":2},"createdTime":1,"legs":[{"price":1}]}])",
            "1"),
        envelope("POSITIONS", R"([{"uid":"u","quantity":2,"positionKey":{"instrumentId":7}}])",
                 "1"),
        envelope("INSTRUMENTS", R"([{"id":7,"symbol":"S","additionalFields":{"k":"v"}}])"),
        envelope("QUOTE", R"([{"symbol":"S","bid":1,"ask":2,"markPrice":1.5,"date":3}])"),
        envelope("TRADE", R"([{"symbol":"S","last":1,"volume":2,"time":3}])"),
        envelope("SUMMARY", R"([{"symbol":"S","dayHigh":1}])"),
        envelope("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":["L"]})"),
        envelope("SHORT_LOCATE_ORDER",
                 R"([{"orderId":1,"offerQuantity":5,"expiresIn":99999999999999999}])"),
        envelope(
            "SHORT_LOCATE_QUOTE",
            R"({"id":"r","ratePerShare":0.1,"availableQuantity":3,"expirationTime":-99999999999999999})"),
        envelope("DADI_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"1":{"STOCK":"R"}}})"),
    };
    // A fixed seed makes the 3000 rounds the same on every run, so a crash reproduces.
    std::mt19937 random(12345);
    AppState state;
    for (int round = 0; round < 3000; ++round) {
        std::string frame = seeds[random() % seeds.size()];
        for (int edits = 1 + random() % 3; edits > 0; --edits) {
            // A position from 0 to the size inclusive, so edits can also act at the very end;
            // there truncation and erasing change nothing.
            const std::size_t at = random() % (frame.size() + 1);
            switch (random() % 4) {
                case 0:
                    frame.resize(at);
                    break;
                case 1:
                    // Overwriting needs an existing byte, so it is skipped at the end position.
                    if (at < frame.size()) frame[at] = static_cast<char>(random());
                    break;
                case 2:
                    // The literal has 12 visible characters plus its terminating NUL, so the index
                    // modulo 13 can also insert a zero byte. The others are JSON punctuation, a
                    // digit, an exponent letter and the bar that splits parts.
                    frame.insert(at, 1, "{}[]\",:0-.e|"[random() % 13]);
                    break;
                default:
                    frame.erase(at, 1);
            }
        }
        // Every decoded message is applied to one AppState kept across rounds, so damaged messages
        // meet state built by earlier ones.
        for (auto& message : parse_atmosphere_frame(frame).messages)
            apply_message(state, std::move(message));
    }
    // The test passes by reaching this line; it makes no other check.
    SUCCEED();
}

// Sizes are counted many bytes at a time over ASCII: a character of two, three or four bytes
// (a four-byte one counts two units), or a stray continuation byte, at any place against those
// steps must still end the message exactly where its size says.
TEST(FrameSplit, SizesHoldWithWideCharactersAtEveryPlace) {
    // Two-, three- and four-byte characters, and a letter followed by a stray continuation byte;
    // sized counts that pair as one unit.
    const std::string wide[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "a\x80"};
    for (const auto& character : wide) {
        // Places 0 to 70 move the character across 71 offsets inside 70 ASCII letters, so it meets
        // every offset against the counting steps.
        for (std::size_t place = 0; place <= 70; ++place) {
            const std::string symbol =
                std::string(place, 'x') + character + std::string(70 - place, 'y');
            // NEXT only comes out correctly if the first message's size ends exactly at its last
            // byte.
            const auto result = parse_atmosphere_frame(sized(quote(symbol)) + sized(quote("NEXT")));
            std::vector<std::string> symbols;
            for (const auto& message : result.messages) {
                if (const auto* quotes = std::get_if<QuotesMessage>(&message))
                    symbols.push_back(quotes->quotes.at(0).symbol);
            }
            // A stray continuation byte is not UTF-8: that message is lost, the next one is not.
            const bool valid = character != "a\x80";
            const std::vector<std::string> expected =
                valid ? std::vector<std::string>{symbol, "NEXT"} : std::vector<std::string>{"NEXT"};
            EXPECT_EQ(symbols, expected) << ::testing::PrintToString(character) << " at " << place;
        }
    }
}

TEST(FrameSplit, ParsesTheSameOnEveryCall) {
    // The per-thread parser is reused: a large frame must not disturb a following small one.
    std::string orders = "[";
    // 200 orders with ids 0 to 199 make a part far larger than the single quote decoded after it.
    for (int i = 0; i < 200; ++i)
        orders += (i ? "," : "") + std::string("{\"orderId\":") + std::to_string(i) + "}";
    orders += "]";
    auto big = parse_atmosphere_frame(envelope("ORDERS", orders));
    ASSERT_EQ(std::get<OrdersMessage>(big.messages.at(0)).orders.size(), 200u);
    auto small = parse_atmosphere_frame(quote("Q"));
    EXPECT_EQ(std::get<QuotesMessage>(small.messages.at(0)).quotes.at(0).symbol, "Q");
}

TEST(FrameSplit, AReusedFrameHoldsOnlyTheLatestFrame) {
    const std::string two_quotes =
        envelope("QUOTE", R"([{"symbol":"A","bid":1},{"symbol":"B","ask":2}])");
    // Frames with an id and a heartbeat, an account id, two quotes in one message, no parts, a
    // broken trailing part and a single trade. Each field of the reused frame must therefore be
    // overwritten or cleared in turn.
    const std::vector<std::string> frames = {
        std::string(kId) + "|25000|" + quote("X") + "|" + two_quotes,
        envelope("ORDERS", R"([{"orderId":1},{"orderId":2}])", "7") + "|" + quote("Y"),
        two_quotes,
        "|||",
        quote("Z") + "|{broken",
        envelope("TRADE", R"([{"symbol":"T","last":3}])"),
    };
    AtmosphereFrame reused;
    for (const auto& frame : frames) {
        // This overload fills the given frame. It must match a fresh call field by field, so
        // nothing from an earlier frame may remain.
        parse_atmosphere_frame(frame, reused);
        const AtmosphereFrame fresh = parse_atmosphere_frame(frame);
        EXPECT_EQ(reused.tracking_id, fresh.tracking_id) << frame;
        EXPECT_EQ(reused.heartbeat_ms, fresh.heartbeat_ms) << frame;
        EXPECT_EQ(reused.messages, fresh.messages) << frame;
        // Consumed as the push reader consumes them: the next frame is written over moved-from
        // messages.
        for (auto& message : reused.messages) into_broker_events(std::move(message));
    }
}

TEST(FrameSplit, HeartbeatIntervalIsTheNumberAfterTheTrackingId) {
    // The interval is the number directly after the tracking id, here 25000.
    EXPECT_EQ(parse_atmosphere_frame(std::string("36|") + kId + "|25000|X|").heartbeat_ms, 25000);
    // Size prefixes and numbers elsewhere are no interval.
    EXPECT_FALSE(parse_atmosphere_frame("36|25000|X|").heartbeat_ms);
    // A number that does not directly follow the id is not taken either.
    EXPECT_FALSE(parse_atmosphere_frame(std::string(kId) + "|X|25000").heartbeat_ms);
}

}  // namespace
}  // namespace kestrel::dxtrade
