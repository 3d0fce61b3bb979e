// The text scanner that reads quotes, trades and orders must mean exactly what the document
// reader means, or give up. Both are compared on the simulator's recorded push traffic and on a
// table of unusual texts.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "envelope_reference.hpp"
#include "messages_helpers.hpp"

namespace kestrel::dxtrade {
namespace {

// The JSON parts of a frame, as the splitter finds them.
std::vector<std::string> json_parts(const std::string& frame) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= frame.size()) {
        const std::size_t bar = std::min(frame.find('|', start), frame.size());
        std::string part = frame.substr(start, bar - start);
        start = bar + 1;
        if (part.starts_with('{')) parts.push_back(std::move(part));
    }
    return parts;
}

// The document-based reading of one envelope: the path every message took before the scanner.
DxTradeMessage document_reading(const std::string& part) {
    auto envelope = decode_envelope(part);
    if (!envelope) {
        ADD_FAILURE() << "recorded part does not decode: " << envelope.error().text;
        return UnhandledMessage{};
    }
    return into_message(std::move(*envelope));
}

std::vector<std::string> recorded_frames() {
    std::ifstream in(KESTREL_SOURCE_DIR "/bench/fixtures/push_traffic.txt");
    std::vector<std::string> frames;
    for (std::string line; std::getline(in, line);) frames.push_back(line);
    return frames;
}

TEST(MessagesScan, RecordedTrafficReadsAsTheDocumentReaderReadsIt) {
    const auto frames = recorded_frames();
    ASSERT_GT(frames.size(), 20u);
    AppState scanned;
    AppState documented;
    int quotes = 0, trades = 0, orders = 0;
    // Kept from frame to frame as the push reader keeps them, so every message is written over
    // whatever kind of message (consumed or not) the slot held before.
    AtmosphereFrame reused;
    DxTradeMessage slot;
    for (const auto& frame : frames) {
        // The whole push path, scanner included, against the document reader part by part.
        parse_atmosphere_frame(frame, reused);
        for (auto& message : reused.messages) apply_message(scanned, std::move(message));
        for (const auto& part : json_parts(frame)) {
            DxTradeMessage expected = document_reading(part);
            if (scan_message(part, slot)) {
                EXPECT_EQ(slot, expected) << part;
                quotes += std::holds_alternative<QuotesMessage>(slot);
                trades += std::holds_alternative<TradesMessage>(slot);
                orders += std::holds_alternative<OrdersMessage>(slot);
            }
            apply_message(documented, std::move(expected));
        }
    }
    // The recording holds every hot kind, and the scanner read them all itself.
    EXPECT_GT(quotes, 10);
    EXPECT_GT(trades, 10);
    EXPECT_GT(orders, 1);
    ASSERT_EQ(scanned.orders.size(), documented.orders.size());
    EXPECT_GE(scanned.orders.size(), 50u);
    for (std::size_t i = 0; i < scanned.orders.size(); ++i)
        EXPECT_EQ(scanned.orders[i], documented.orders[i]) << "order " << i;
    EXPECT_EQ(scanned.quotes, documented.quotes);
    EXPECT_EQ(scanned.positions, documented.positions);
    EXPECT_EQ(scanned.accounts, documented.accounts);
    EXPECT_EQ(scanned.metrics, documented.metrics);
}

// Texts are checked eight bytes at a time: whatever the scanner cannot read itself (an escape,
// a control character, non-ASCII text) must make it give up wherever it sits in a text of any
// length, and plain texts of every length must read as the document reader reads them.
TEST(MessagesScan, TextsOfEveryLengthWithAnOddByteAnywhere) {
    const std::string odd[] = {"", "\\n", "\\\"", "\x01", "\x7f", "\xc3\x84"};
    for (const auto& byte : odd) {
        for (std::size_t length = 0; length <= 20; ++length) {
            for (std::size_t place = 0; place <= length; ++place) {
                const std::string symbol =
                    std::string(place, 'a') + byte + std::string(length - place, 'b');
                const std::string part =
                    envelope("QUOTE", R"([{"symbol":")" + symbol + R"(","bid":1.5}])");
                const auto fast = scan_message(part);
                // DEL is printable enough for JSON and for the scanner.
                const bool plain = byte.empty() || byte == "\x7f";
                EXPECT_EQ(fast.has_value(), plain) << ::testing::PrintToString(part);
                if (!fast) continue;
                auto envelope = decode_envelope(part);
                ASSERT_TRUE(envelope.has_value()) << part;
                EXPECT_EQ(*fast, into_message(std::move(*envelope))) << part;
            }
        }
    }
}

struct ScanCase {
    const char* name;
    std::string text;
    bool scanned;  // whether the scanner reads it itself rather than leaving it
};

class MessagesScanCase : public ::testing::TestWithParam<ScanCase> {};

TEST_P(MessagesScanCase, AgreesWithTheDocumentReaderOrGivesUp) {
    const ScanCase& c = GetParam();
    auto fast = scan_message(c.text);
    EXPECT_EQ(fast.has_value(), c.scanned);
    // Whatever the scanner leaves, the push path still reads through the document reader.
    AtmosphereFrame frame = parse_atmosphere_frame(c.text);
    auto envelope = decode_envelope(c.text);
    if (!envelope) {
        EXPECT_FALSE(fast);
        EXPECT_TRUE(frame.messages.empty());
        return;
    }
    const DxTradeMessage expected = into_message(std::move(*envelope));
    if (fast) {
        EXPECT_EQ(*fast, expected);
    }
    ASSERT_EQ(frame.messages.size(), 1u);
    EXPECT_EQ(frame.messages[0], expected);
}

const std::string ORDER =
    R"({"orderId":7,"version":2,"quantity":-5,"limitPrice":10.25,"legs":[{"positionEffect":"OPENING","price":"NaN"}],)"
    R"("instruments":{"ZZ":{"id":2},"AB":{"id":1}},"createdTime":1733990000000,"modifiedTime":1733990100000})";

std::string orders_with(std::string_view order) {
    return envelope("ORDERS", "[" + std::string(order) + "]", "\"A1\"");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MessagesScanCase,
    ::testing::Values(
        ScanCase{"PlainOrder", orders_with(ORDER), true},
        ScanCase{"NumericAccountId", envelope("ORDERS", "[" + ORDER + "]", "12345"), true},
        ScanCase{"BodyBeforeType",
                 R"({"body":[)" + ORDER + R"(],"accountId":"A1","type":"ORDERS"})", true},
        ScanCase{"RepeatedEnvelopeMembers",
                 R"({"type":"QUOTE","type":"ORDERS","body":[{"symbol":"A","bid":1}],"body":7})",
                 true},
        ScanCase{"WhiteSpaceAround",
                 " \n" + envelope("QUOTE", R"([ {"symbol" : "A", "bid" : 1.5 } ])") + " \t", true},
        ScanCase{"QuoteWithoutSymbolDropped",
                 envelope("QUOTE", R"([{"bid":1},{"symbol":null,"ask":2}])"), true},
        ScanCase{"QuoteNullValue", envelope("QUOTE", R"([{"symbol":"A","bid":null,"date":5}])"),
                 true},
        ScanCase{"Trade", envelope("TRADE", R"([{"symbol":"A","last":3,"volume":7,"time":9}])"),
                 true},
        // Member names are first compared with the ones the platform usually sends in that
        // place; any other order or a name that only looks alike must read the same.
        ScanCase{"QuoteMembersInAnotherOrder",
                 envelope("QUOTE", R"([{"date":5,"ask":2,"symbol":"A","markPrice":1.5,"bid":1}])"),
                 true},
        ScanCase{
            "MemberNamesNearTheUsualOnes",
            envelope("QUOTE", R"([{"symbolX":"B","symbol":"A","bi":7,"bid":1,"askk":3,"ask":2}])"),
            true},
        ScanCase{"EscapedUsualMemberName", envelope("QUOTE", R"([{"symbol":"A","b\u0069d":1}])"),
                 false},
        ScanCase{"QuoteWithAccount", R"({"type":"QUOTE","accountId":"A1","body":[{"symbol":"A"}]})",
                 true},
        ScanCase{"TradeMembersInAnotherOrder",
                 envelope("TRADE", R"([{"lastDirection":1,"time":9,"symbol":"A","last":3}])"),
                 true},
        ScanCase{"TradeVolumeWithFraction", envelope("TRADE", R"([{"symbol":"A","volume":1.5}])"),
                 false},
        ScanCase{"QuoteWrongType", envelope("QUOTE", R"([{"symbol":"A","bid":"1"}])"), false},
        ScanCase{"OrderIdAsBoolean", orders_with(R"({"orderId":true,"orderChainId":"c"})"), true},
        ScanCase{"OrderIdWithFraction", orders_with(R"({"orderId":7.5})"), false},
        ScanCase{"EscapedText", orders_with(R"({"status":"WOR\u004bING"})"), false},
        ScanCase{"NonAsciiText", orders_with(R"({"instrument":"Ä"})"), false},
        ScanCase{
            "Fractions",
            orders_with(R"({"quantity":-0.0,"limitPrice":0.1,"averagePrice":123456789.123456789})"),
            true},
        ScanCase{"Exponent", orders_with(R"({"quantity":1e2})"), false},
        ScanCase{"NegativeZero", orders_with(R"({"version":-0})"), false},
        ScanCase{"WideInteger", orders_with(R"({"createdTime":12345678901234567890})"), false},
        ScanCase{"FractionalInteger", orders_with(R"({"createdTime":1.5})"), false},
        ScanCase{"InstrumentsWithFraction", orders_with(R"({"instruments":{"A":{"p":1.50}}})"),
                 false},
        ScanCase{"InstrumentsWithSpace", orders_with(R"({"instruments":{"A": 1}})"), false},
        ScanCase{"InstrumentsTwice",
                 orders_with(R"({"instruments":{"B":1},"instruments":{"A":1}})"), false},
        ScanCase{"EmptyInstrumentName", orders_with(R"({"instruments":{"":1,"A":2}})"), true},
        ScanCase{"OrderNotAnObject", orders_with("7"), false},
        ScanCase{"LegsNull", orders_with(R"({"legs":null,"finalStatus":true})"), true},
        ScanCase{"OtherType", envelope("POSITIONS", "[]", "\"A1\""), false},
        ScanCase{"NoBody", R"({"type":"QUOTE"})", false},
        ScanCase{"TrailingText", envelope("QUOTE", "[]") + "x", false},
        ScanCase{"BrokenLiteral", envelope("QUOTE", R"([{"symbol":"A","x":tru}])"), false},
        ScanCase{"LeadingZero", envelope("QUOTE", R"([{"symbol":"A","bid":01}])"), false},
        ScanCase{"TrailingComma", envelope("QUOTE", R"([{"symbol":"A"},])"), false},
        ScanCase{"Unterminated", R"({"type":"QUOTE","body":[{"symbol":"A")", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrel::dxtrade
