// Contract data, symbol samples and the short messages, at the versions that change them.

#include <gtest/gtest.h>

#include "decode_counting.hpp"
#include "tables.hpp"
#include "wire.hpp"

using namespace tws;
using tws::testing::at_version;
using tws::testing::bytes;
using tws::testing::payload;
using namespace tws::testing;

namespace {

// Decodes one payload at the given version through decode_counting, which reports how many fields
// were left unread. It expects success, no leftover fields and the alternative T. On any failure
// it returns a default T, so the test body goes on to report mismatched values instead of
// crashing.
template <class T>
T decoded(const std::string& p, int version) {
    // Starts at a nonzero value, so a decoder that never writes the count fails the zero check
    // below rather than passing by default.
    size_t unread = 99;
    auto m = detail::decode_counting(bytes(p), version, unread);
    EXPECT_TRUE(m.has_value()) << version << ": " << (m ? "" : m.error().text);
    // Stops here so a failed result is never dereferenced; the error text was already printed by
    // the expectation above.
    if (!m) return {};
    EXPECT_EQ(unread, 0u) << "version " << version;
    EXPECT_TRUE(std::holds_alternative<T>(*m)) << "index " << m->index();
    // The holds_alternative guard keeps std::get from throwing bad_variant_access when the decoder
    // produced some other message.
    return std::holds_alternative<T>(*m) ? std::get<T>(*m) : T{};
}

TEST(DecodeContractData, EveryVersion) {
    // Rows tagged with a version are expected only from that version on. Stock type, for example,
    // must read empty below 152 and "COMMON" from 152.
    for (int v : {100, 110, 121, 134, 151, 152, 163, 164, 176, 182, 186, 193}) {
        auto m = decoded<msg::ContractData>(payload(at_version(contract_data_rows(), v)), v);
        const ContractDetails& d = m.details;
        EXPECT_EQ(m.req_id, 1073741824) << v;
        EXPECT_EQ(d.contract.symbol, "AAPL");
        EXPECT_EQ(d.contract.last_trade_date, "20250117");
        EXPECT_EQ(d.contract.con_id, 265598) << v;
        EXPECT_DOUBLE_EQ(d.min_tick, 0.01) << v;
        EXPECT_EQ(d.long_name, "APPLE INC") << v;
        EXPECT_EQ(d.contract.primary_exchange, "NASDAQ");
        EXPECT_EQ(d.trading_hours_entries(),
                  (std::vector<std::string>{"20250117:0930-20250117:1600", "20250118:CLOSED"}));
        ASSERT_EQ(d.sec_id_list.size(), 1u);
        EXPECT_EQ(d.sec_id_list[0].second, "US0378331005");
        EXPECT_EQ(d.stock_type, v >= 152 ? "COMMON" : "");
        // The size increment is asserted only from 164. Below that version the value is not
        // checked at all.
        if (v >= 164) {
            EXPECT_DOUBLE_EQ(d.suggested_size_increment, 100);
        }
    }
}

// rows[4] is the security type, as the check on sec_type shows. With "FUND" there, the decoder
// must also consume 17 extra fields that the STK rows of EveryVersion lack. Because decoded
// requires zero unread fields, this proves the fund block is read for funds and skipped otherwise.
TEST(DecodeContractData, FundFieldsAreSkippedForFundsOnly) {
    auto rows = contract_data_rows();
    rows[4].value = "FUND";
    // Placing the 17 placeholders before the last row keeps the final field last. Their tag of 179
    // makes them present at 186.
    rows.insert(rows.end() - 1, 17, Row{"x", 179});
    auto m = decoded<msg::ContractData>(payload(at_version(rows, 186)), 186);
    EXPECT_EQ(m.details.contract.sec_type, "FUND");
}

// Each entry carries a contract id, symbol, security type, primary exchange, currency, a count of
// derivative types and those types. Two trailing fields tagged 176 follow each entry. The second
// entry has a count of 0 and so no types.
TEST(DecodeSymbolSamples, DescriptionFromBondIssuerVersion) {
    std::vector<Row> rows = {{"79"},   {"1073741830"},     {"2"},     {"265598"},   {"AAPL"},
                             {"STK"},  {"NASDAQ"},         {"USD"},   {"2"},        {"OPT"},
                             {"WAR"},  {"APPLE INC", 176}, {"", 176}, {"38708077"}, {"AAPL"},
                             {"STK"},  {"MEXI"},           {"MXN"},   {"0"},        {"", 176},
                             {"", 176}};
    // Versions 108 and 175 lie before 176, so the tagged fields are absent and the description
    // must stay empty.
    for (int v : {108, 175, 176, 193}) {
        auto m = decoded<msg::SymbolSamples>(payload(at_version(rows, v)), v);
        ASSERT_EQ(m.descriptions.size(), 2u) << v;
        EXPECT_EQ(m.descriptions[0].contract.con_id, 265598);
        EXPECT_EQ(m.descriptions[0].derivative_sec_types, (std::vector<std::string>{"OPT", "WAR"}));
        EXPECT_EQ(m.descriptions[0].contract.description, v >= 176 ? "APPLE INC" : "");
        EXPECT_EQ(m.descriptions[1].contract.currency, "MXN");
    }
}

// Empty pieces of the comma-separated list are dropped. A trailing comma adds nothing, and both ""
// and "," yield no accounts at all.
TEST(DecodeMessages, ManagedAccountsDropEmptyEntries) {
    struct Case {
        const char* text;
        std::vector<std::string> accounts;
    } cases[] = {
        {"DU111,DU222", {"DU111", "DU222"}},
        {"DU111,DU222,", {"DU111", "DU222"}},
        {"DU111", {"DU111"}},
        {"", {}},
        {",", {}},
    };
    for (const auto& c : cases) {
        auto m = decoded<msg::ManagedAccounts>(payload({"15", "1", c.text}), 193);
        EXPECT_EQ(m.accounts, c.accounts) << c.text;
    }
}

// At 165 the message has no sixth field, and the zero-unread check proves none is read. At 166 the
// advanced-reject JSON follows the text and must be consumed.
TEST(DecodeMessages, ErrorMessageGainsAdvancedRejectAt166) {
    auto old =
        decoded<msg::Error>(payload({"4", "2", "-1", "2104", "Market data farm is OK"}), 165);
    EXPECT_EQ(old.notice.id, -1);
    EXPECT_EQ(old.notice.code, 2104);
    EXPECT_EQ(old.notice.text, "Market data farm is OK");
    auto now = decoded<msg::Error>(
        payload({"4", "2", "17", "201", "Order rejected", "{\"reason\":\"x\"}"}), 166);
    EXPECT_EQ(now.notice.id, 17);
    EXPECT_EQ(now.notice.advanced_json, "{\"reason\":\"x\"}");
    EXPECT_TRUE(is_warning_code(2104));
    EXPECT_TRUE(is_warning_code(2158));
    EXPECT_FALSE(is_warning_code(200));
    EXPECT_FALSE(is_warning_code(202));
}

// At 127 only the daily figure is sent, so the later fields stay absent. At 135 unrealized and
// realized follow it.
TEST(DecodeMessages, PnlFieldsComeWithTheirVersions) {
    auto v127 = decoded<msg::Pnl>(payload({"94", "9", "-12.5"}), 127);
    EXPECT_EQ(v127.update.daily_pnl, -12.5);
    EXPECT_FALSE(v127.update.unrealized_pnl.has_value());
    auto v135 = decoded<msg::Pnl>(payload({"94", "9", "-12.5", "30", kUnsetD}), 135);
    EXPECT_EQ(v135.update.unrealized_pnl, 30.0);
    EXPECT_FALSE(v135.update.realized_pnl.has_value()) << "the unset sentinel reads as absent";
}

// "N/A" must survive as text because an account summary value is not parsed as a number. The end
// markers carry nothing past their request id.
TEST(DecodeMessages, RowsAndMarkers) {
    auto summary = decoded<msg::AccountSummary>(
        payload({"63", "1", "1073741824", "DU111", "NetLiquidation", "N/A", "BASE"}), 193);
    EXPECT_EQ(summary.row.value, "N/A");
    EXPECT_EQ(summary.row.currency, "BASE");
    EXPECT_EQ(decoded<msg::AccountSummaryEnd>(payload({"64", "1", "1073741824"}), 193).req_id,
              1073741824);
    auto position =
        decoded<msg::Position>(payload({"61", "3", "DU111", "265598", "AAPL", "STK", "", "0", "",
                                        "", "NASDAQ", "USD", "AAPL", "NMS", "-0.5", "180.25"}),
                               193);
    EXPECT_DOUBLE_EQ(position.row.position, -0.5);
    EXPECT_DOUBLE_EQ(position.row.avg_cost, 180.25);
    // These markers have no fields to compare, so only the checks inside decoded apply: success,
    // nothing left over and the right alternative.
    decoded<msg::PositionEnd>(payload({"62", "1"}), 193);
    decoded<msg::OpenOrderEnd>(payload({"53", "1"}), 193);
    EXPECT_EQ(decoded<msg::ContractDataEnd>(payload({"52", "1", "1073741825"}), 193).req_id,
              1073741825);
    EXPECT_EQ(decoded<msg::NextValidId>(payload({"9", "1", "101"}), 193).order_id, 101);
}

// The last field, 3, is the attribute mask, binary 011. Its two low bits set can_auto_execute and
// past_limit, and its clear third bit leaves pre_open false.
TEST(DecodeMessages, Ticks) {
    auto price =
        decoded<msg::Tick>(payload({"1", "6", "1073741826", "1", "189.5", "300", "3"}), 193);
    const auto& p = std::get<TickPrice>(price.data);
    EXPECT_EQ(p.field, 1);
    EXPECT_DOUBLE_EQ(p.price, 189.5);
    EXPECT_DOUBLE_EQ(p.size, 300);
    EXPECT_TRUE(p.can_auto_execute);
    EXPECT_TRUE(p.past_limit);
    EXPECT_FALSE(p.pre_open);
    auto size = decoded<msg::Tick>(payload({"2", "6", "1073741826", "8", "1234.5"}), 193);
    EXPECT_DOUBLE_EQ(std::get<TickSize>(size.data).size, 1234.5);
    // Message 58 arrives as a Tick too, carrying a MarketDataType instead of a price.
    auto type = decoded<msg::Tick>(payload({"58", "1", "1073741826", "3"}), 193);
    EXPECT_EQ(std::get<MarketDataType>(type.data).type, 3);
    auto text = decoded<msg::Tick>(payload({"46", "6", "1073741826", "45", "1700000000"}), 193);
    EXPECT_EQ(std::get<TickString>(text.data).value, "1700000000");
}

// Every case must fail, and its error text must contain the quoted phrase. The 7-byte case ends
// "101" with no NUL after it. Message 3 with only one field after its id runs out of fields.
TEST(DecodeMessages, BadInputIsAnErrorNamingTheProblem) {
    struct Case {
        std::string bytes;
        const char* says;
    } cases[] = {
        {payload({"250", "1"}), "unknown message id 250"},
        {payload({"x"}), "message id not an integer"},
        {"", "message id missing field"},
        {payload({"9", "1", "12abc"}), "message 9: not an integer \"12abc\""},
        {payload({"94", "9", "1.2.3"}), "message 94: not a number"},
        {std::string("9\0001\000101", 7), "field without its terminating NUL"},
        {payload({"3", "42"}), "message 3: missing field"},
    };
    for (const auto& c : cases) {
        auto m = decode(bytes(c.bytes), 193);
        ASSERT_FALSE(m.has_value()) << c.says;
        EXPECT_NE(m.error().text.find(c.says), std::string::npos) << m.error().text;
    }
}

// Message 81 yields Ignored with its id instead of an error, so an unhandled but known id does not
// abort decoding.
TEST(DecodeMessages, KnownButUnusedMessagesAreIgnored) {
    auto m = decode(bytes(payload({"81", "1073741826", "0.01", "9c0001", "3"})), 193);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(std::get<msg::Ignored>(*m).message_id, 81);
}

}  // namespace
