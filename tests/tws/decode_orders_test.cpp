// Version-gated order messages decoded from field tables: every field the server sends at a
// version is read, none is left over, and the values land where they belong.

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

// These versions mark where the order messages change. The open order, order status and execution
// tests all walk this same list.
const std::vector<int> kVersions = {100, 101, 102, 130, 142, 145, 151, 158, 163,
                                    170, 176, 177, 183, 187, 189, 190, 193};

// Builds the open-order rows for a shape, keeps those sent at the version and decodes them while
// counting unread fields. A default OpenOrder comes back only when decoding fails.
OpenOrder decode_open_order_at(const OpenOrderShape& shape, int version) {
    std::string p = payload(at_version(open_order_rows(shape), version));
    size_t unread = 99;
    auto m = detail::decode_counting(bytes(p), version, unread);
    EXPECT_TRUE(m.has_value()) << "version " << version << ": " << (m ? "" : m.error().text);
    if (!m) return {};
    EXPECT_EQ(unread, 0u) << "version " << version;
    EXPECT_TRUE(std::holds_alternative<OpenOrder>(*m));
    return std::get<OpenOrder>(*m);
}

TEST(DecodeOpenOrder, ReadsEveryFieldAtEveryVersion) {
    for (int v : kVersions) {
        OpenOrder o = decode_open_order_at({}, v);
        EXPECT_EQ(o.order.order_id, 17) << v;
        EXPECT_EQ(o.contract.con_id, 265598) << v;
        EXPECT_EQ(o.contract.symbol, "AAPL");
        EXPECT_EQ(o.contract.trading_class, "NMS");
        EXPECT_EQ(o.order.action, "SSHORT");
        EXPECT_DOUBLE_EQ(o.order.total_quantity, 100.5);
        EXPECT_EQ(o.order.lmt_price, 12.5);
        // The aux price row carries the unset sentinel, which must become an empty optional rather
        // than a huge number.
        EXPECT_FALSE(o.order.aux_price.has_value()) << "the unset sentinel reads as absent";
        EXPECT_EQ(o.order.tif, "GTC");
        EXPECT_EQ(o.order.account, "DU123");
        EXPECT_EQ(o.order.client_id, 7);
        // The value is 2^53 + 1, which a double rounds to 2^53, so an exact match proves the id is
        // parsed as a 64-bit integer.
        EXPECT_EQ(o.order.perm_id, 9007199254740993LL) << "perm ids need 64 bits";
        EXPECT_TRUE(o.order.outside_rth);
        // The model code is read from 103 on. Below that version the field is not sent and stays
        // empty.
        EXPECT_EQ(o.order.model_code, v >= 103 ? "model" : "");
        EXPECT_EQ(o.order.good_till_date, "20260101 10:00:00");
        EXPECT_EQ(o.order.parent_id, 16);
        EXPECT_EQ(o.order.trail_stop_price, 11.5);
        EXPECT_EQ(o.state.status, "PreSubmitted") << v;
        EXPECT_EQ(o.state.commission, 1.25);
        EXPECT_FALSE(o.state.min_commission.has_value());
        EXPECT_EQ(o.state.commission_currency, "USD");
        EXPECT_EQ(o.state.warning_text, "careful");
        if (v >= 111) {
            EXPECT_EQ(o.order.cash_qty, 2500.0) << v;
        }
    }
}

// Status and warning text are among the last fields read. If "None" were taken as a missing type
// and its following fields skipped, everything after would shift and these checks would fail.
TEST(DecodeOpenOrder, DeltaNeutralTypeNoneIsAValueFollowedByItsFields) {
    for (int v : {151, 176, 193}) {
        OpenOrder o = decode_open_order_at(
            {.delta_neutral_type = "None", .price_condition = false, .algo = false}, v);
        EXPECT_EQ(o.state.status, "PreSubmitted") << v;
        EXPECT_EQ(o.state.warning_text, "careful") << v;
    }
}

// With a price condition and algo parameters present, the variable-length condition and parameter
// lists must be read completely for the later fields to line up.
TEST(DecodeOpenOrder, ConditionsAndAlgoParametersAreConsumed) {
    for (int v : {130, 163, 193}) {
        OpenOrder o = decode_open_order_at(
            {.delta_neutral_type = "", .price_condition = true, .algo = true}, v);
        EXPECT_EQ(o.order.algo_strategy, "Adaptive");
        ASSERT_EQ(o.order.algo_params.size(), 1u);
        EXPECT_EQ(o.order.algo_params[0].second, "Normal");
        if (v >= 111) {
            EXPECT_EQ(o.order.cash_qty, 2500.0) << v;
        }
    }
}

// The limit price of 0.0 must stay 0.0 and not be treated as unset.
TEST(DecodeOpenOrder, MarketOrderKeepsItsZeroLimitPrice) {
    auto rows = open_order_rows({});
    rows[16].value = "MKT";  // order type
    rows[17].value = "0.0";  // TWS sends a market order's limit price as 0.0
    std::string p = payload(at_version(rows, 193));
    auto m = decode(bytes(p), 193);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(std::get<OpenOrder>(*m).order.order_type, "MKT");
    EXPECT_EQ(std::get<OpenOrder>(*m).order.lmt_price, 0.0);
}

// The cuts keep 1, 2, 30, or all but one of the fields. Each must end in a "missing field" error,
// never a partial OpenOrder.
TEST(DecodeOpenOrder, TruncatedMessageIsAnErrorNotACrash) {
    auto fields = at_version(open_order_rows({}), 193);
    for (size_t keep : {size_t{1}, size_t{2}, size_t{30}, fields.size() - 1}) {
        // The cast gives the iterator offset the signed type that iterator arithmetic expects.
        std::vector<std::string> cut(fields.begin(), fields.begin() + static_cast<long>(keep));
        auto m = decode(bytes(payload(cut)), 193);
        ASSERT_FALSE(m.has_value()) << keep;
        EXPECT_NE(m.error().text.find("missing field"), std::string::npos) << m.error().text;
    }
}

TEST(DecodeOrderStatus, EveryVersion) {
    for (int v : kVersions) {
        std::string p = payload(at_version(order_status_rows(), v));
        size_t unread = 99;
        auto m = detail::decode_counting(bytes(p), v, unread);
        ASSERT_TRUE(m.has_value()) << v << ": " << m.error().text;
        EXPECT_EQ(unread, 0u) << v;
        const auto& s = std::get<OrderStatus>(*m);
        EXPECT_EQ(s.order_id, 42);
        EXPECT_EQ(s.status, "Filled");
        // The fractional value checks that the filled amount is parsed as a double, not an
        // integer.
        EXPECT_DOUBLE_EQ(s.filled, 100.25) << "sizes can be fractional";
        EXPECT_DOUBLE_EQ(s.avg_fill_price, 12.75);
        EXPECT_EQ(s.perm_id, 9007199254740993LL);
        EXPECT_EQ(s.client_id, 7);
        EXPECT_EQ(s.why_held, "locate");
    }
}

TEST(DecodeExecution, EveryVersion) {
    for (int v : kVersions) {
        std::string p = payload(at_version(execution_rows(), v));
        size_t unread = 99;
        auto m = detail::decode_counting(bytes(p), v, unread);
        ASSERT_TRUE(m.has_value()) << v << ": " << m.error().text;
        EXPECT_EQ(unread, 0u) << v;
        const auto& e = std::get<Execution>(*m);
        EXPECT_EQ(e.order_id, 42);
        EXPECT_EQ(e.contract.trading_class, "NMS");
        EXPECT_EQ(e.side, "BOT");
        EXPECT_DOUBLE_EQ(e.shares, 0.5);
        EXPECT_EQ(e.perm_id, 9007199254740993LL);
        EXPECT_EQ(e.order_ref, "ref-1");
        // The liquidity field is read from 136 on, so earlier versions must leave it at 0.
        EXPECT_EQ(e.last_liquidity, v >= 136 ? 2 : 0);
    }
}

// The realized P&L and the yield both arrive as the unset sentinel, and each must come back as an
// empty optional.
TEST(DecodeCommissionReport, UnsetRealizedPnlIsAbsent) {
    auto m =
        decode(bytes(payload({"59", "1", "exec-1", "1.05", "USD", kUnsetD, kUnsetD, "0"})), 193);
    ASSERT_TRUE(m.has_value());
    const auto& c = std::get<CommissionReport>(*m);
    EXPECT_EQ(c.exec_id, "exec-1");
    EXPECT_DOUBLE_EQ(c.commission, 1.05);
    EXPECT_FALSE(c.realized_pnl.has_value());
    EXPECT_FALSE(c.yield.has_value());
}

}  // namespace
