// The bytes the client sends: the handshake, and requests whose fields change with the version.

#include "encode.hpp"

#include <gtest/gtest.h>

#include "wire.hpp"

using namespace tws;
using tws::testing::fields_of_frame;
using Fields = std::vector<std::string>;

namespace {

Contract stock(const char* symbol) {
    Contract c;
    c.symbol = symbol;
    c.sec_type = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    return c;
}

Order limit_buy() {
    Order o;
    o.action = "BUY";
    o.total_quantity = 100;
    o.order_type = "LMT";
    o.lmt_price = 12.5;
    o.tif = "DAY";
    o.account = "DU111";
    return o;
}

TEST(Encode, HandshakeIsRawApiThenFramedRange) {
    EXPECT_EQ(detail::encode_handshake(100, 193), std::string("API\0\0\0\0\x09v100..193", 17));
    EXPECT_EQ(detail::encode_handshake(176, 176), std::string("API\0\0\0\0\x04v176", 12));
}

TEST(Encode, StartApiAndFraming) {
    std::string f = detail::encode_start_api(2001);
    EXPECT_EQ(f, std::string("\0\0\0\x0b"
                             "71\0"
                             "2\0"
                             "2001\0"
                             "\0",
                             15));
}

// The full place-order message of a plain limit order at the highest version, field by field.
TEST(Encode, PlaceOrderAt193) {
    Fields expected = {
        "3",   "101",  // id, order id
        "0",   "AAPL", "STK",   "",     "0", "",  "",  "SMART",
        "",    "USD",  "",      "",     "",  "",             // contract
        "BUY", "100",  "LMT",   "12.5", "",                  // action .. aux price
        "DAY", "",     "DU111", "",     "0", "",  "1", "0",  // tif .. parent id
        "0",   "0",    "0",     "0",    "0", "0",            // block .. hidden
        "",    "0",    "",      "",                          // alloc, discr, GAT, GTD
        "",    "",     "",      "",                          // FA group/method/%, model
        "0",   "",     "-1",    "0",    "",  "",             // short sale .. settling
        "0",   "",     "",      "0",    "0", "",  "0",       // AON .. auction
        "",    "",     "",      "",     "",  "0",            // box, stock range, override
        "",    "",     "",      "",     "0", "",             // volatility block
        "",    "",                                           // trail stop, trailing %
        "",    "",     "",      "",     "",  "",             // scale, scale table
        "",    "0",    "",      "",     "0", "0",            // hedge .. delta neutral
        "",    "",     "0",     "",     "0", "0", "0",       // algo .. randomize
        "0",   "",     "",      "",     "",  "",  "",  "0",  // conditions, adjusted
        "",    "",     "",      "",                          // ext op, soft dollar, cash
        "",    "",     "",      "",                          // mifid
        "0",   "0",    "0",     "",     "",  "",  "0",       // hedge price .. auto cancel
        "",    "",                                           // adv. error, manual time
        "",    "0",    "0",     "",                          // customer .. manual ind.
    };
    EXPECT_EQ(fields_of_frame(detail::encode_place_order(193, 101, stock("AAPL"), limit_buy())),
              expected);
}

TEST(Encode, PlaceOrderFieldsComeAndGoWithTheVersion) {
    size_t at193 =
        fields_of_frame(detail::encode_place_order(193, 1, stock("A"), limit_buy())).size();
    struct Case {
        int version;
        int difference;  // fields relative to 193
    } cases[] = {
        {192, 0},  // manual order indicator arrives at 192; 193 changes the open order only
        {191, -1},  {189, +1},  // RFQ pair (187..189) and include-overnight, no manual indicator
        {187, 0},               // RFQ pair only
        {186, -2},  {183, -3},  // no professional customer
        {182, -4},              // no customer account
        {176, -3},              // the deprecated FA profile is still sent
        {151, -8},   // no duration, post-to-ATS, auto-cancel parent, error override, manual time
        {144, -10},  // message version sent; no OMS container, D-peg, price management algo
    };
    for (const auto& c : cases) {
        Fields f =
            fields_of_frame(detail::encode_place_order(c.version, 1, stock("A"), limit_buy()));
        EXPECT_EQ(static_cast<int>(f.size()) - static_cast<int>(at193), c.difference)
            << "version " << c.version;
    }
}

TEST(Encode, MarketOrderSendsNoLimitPrice) {
    Order o = limit_buy();
    o.order_type = "MKT";
    o.lmt_price.reset();
    Fields f = fields_of_frame(detail::encode_place_order(193, 5, stock("AAPL"), o));
    EXPECT_EQ(f[18], "MKT");
    EXPECT_EQ(f[19], "") << "an absent price goes out as the empty (unset) field";
}

TEST(Encode, CancelOrderByVersion) {
    EXPECT_EQ(fields_of_frame(detail::encode_cancel_order(151, 17, "")), (Fields{"4", "1", "17"}));
    EXPECT_EQ(fields_of_frame(detail::encode_cancel_order(176, 17, "")),
              (Fields{"4", "1", "17", ""}));
    EXPECT_EQ(fields_of_frame(detail::encode_cancel_order(187, 17, "")),
              (Fields{"4", "1", "17", "", "", "", "2147483647"}));
    EXPECT_EQ(fields_of_frame(detail::encode_cancel_order(193, 17, "")),
              (Fields{"4", "17", "", "", "2147483647"}));
}

TEST(Encode, Requests) {
    EXPECT_EQ(
        fields_of_frame(detail::encode_req_account_summary(7, "All", "NetLiquidation,$LEDGER:ALL")),
        (Fields{"62", "1", "7", "All", "NetLiquidation,$LEDGER:ALL"}));
    EXPECT_EQ(fields_of_frame(detail::encode_cancel_account_summary(7)), (Fields{"63", "1", "7"}));
    EXPECT_EQ(fields_of_frame(detail::encode_req_positions()), (Fields{"61", "1"}));
    EXPECT_EQ(fields_of_frame(detail::encode_cancel_positions()), (Fields{"64", "1"}));
    EXPECT_EQ(fields_of_frame(detail::encode_req_all_open_orders()), (Fields{"16", "1"}));
    EXPECT_EQ(fields_of_frame(detail::encode_req_pnl(8, "DU111", "")),
              (Fields{"92", "8", "DU111", ""}));
    EXPECT_EQ(fields_of_frame(detail::encode_cancel_pnl(8)), (Fields{"93", "8"}));
    EXPECT_EQ(fields_of_frame(detail::encode_req_matching_symbols(9, "AAP")),
              (Fields{"81", "9", "AAP"}));
    EXPECT_EQ(fields_of_frame(detail::encode_req_market_data_type(3)), (Fields{"59", "1", "3"}));
    EXPECT_EQ(fields_of_frame(detail::encode_cancel_market_data(10)), (Fields{"2", "2", "10"}));
    EXPECT_EQ(fields_of_frame(detail::encode_req_contract_details(193, 11, stock("AAPL"))),
              (Fields{"9", "8", "11", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "",
                      "", "0", "", "", ""}));
    EXPECT_EQ(fields_of_frame(detail::encode_req_contract_details(175, 11, stock("AAPL"))).size(),
              18u);
    EXPECT_EQ(fields_of_frame(detail::encode_req_market_data(193, 12, stock("AAPL"), "233", false)),
              (Fields{"1",     "11", "12",  "0", "AAPL", "STK", "",    "0", "",  "",
                      "SMART", "",   "USD", "",  "",     "0",   "233", "0", "0", ""}));
}

TEST(Encode, NulInsideATextCannotShiftTheFields) {
    EXPECT_EQ(fields_of_frame(detail::encode_req_matching_symbols(9, std::string("A\0B", 3))),
              (Fields{"81", "9", "A B"}));
}

}  // namespace
