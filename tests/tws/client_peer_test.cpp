// The client over a real socket against a scripted peer: the handshake, the failure texts the
// connector's hints rely on, routing of answers, and hostile byte streams.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "client_helpers.hpp"
#include "fake_peer.hpp"
#include "tables.hpp"
#include "tws/client.hpp"

using namespace tws;
using namespace tws::testing;
using Fields = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

using tws::testing::as;
using tws::testing::LogLines;

// Client id 7 is fixed for every test here, and the peer checks it in the start message. A failed
// connect records a test failure carrying the error text and yields a null pointer, so callers
// must check the result before using it. Passing a LogLines makes its sink the client's log.
std::shared_ptr<Client> connect_to(const FakePeer& peer, LogLines* log = nullptr,
                                   std::chrono::milliseconds timeout = 10s) {
    ConnectOptions options;
    options.timeout = timeout;
    if (log) options.log = log->sink();
    auto client = Client::connect("127.0.0.1", peer.port(), 7, options);
    EXPECT_TRUE(client.has_value()) << client.error().text;
    return client ? *client : nullptr;
}

// Uses the single "host:port" string form of connect and expects it to fail. If the connect
// succeeds instead, the failure is recorded and a default-constructed Error comes back, so the
// caller's text search fails as well.
Error connect_error(const FakePeer& peer, std::chrono::milliseconds timeout = 10s) {
    ConnectOptions options;
    options.timeout = timeout;
    auto client = Client::connect("127.0.0.1:" + std::to_string(peer.port()), 7, options);
    EXPECT_FALSE(client.has_value());
    return client ? Error{} : client.error();
}

// Waits for the client to close: the script's last read then returns nothing.
void until_closed(PeerConnection& c) {
    // An empty field list from read_message ends the loop. Holding the script here keeps the
    // peer's side open for as long as the client uses it.
    while (!c.read_message().empty()) {
    }
}

TEST(ClientPeer, HandshakeAtSeveralVersions) {
    // Each version gets a fresh peer and client. The announced range and the start message do not
    // depend on the version the peer picks, so both are checked against fixed values.
    for (int version : {100, 151, 163, 176, 187, 193}) {
        std::string range;
        Fields start;
        {
            // The script answers the handshake with the chosen version and a connection time, then
            // reads the client's start message. It sends the account list and the first order id
            // only after that read.
            FakePeer peer([&](PeerConnection& c) {
                range = c.read_handshake();
                c.send({std::to_string(version), "20260102 10:00:00 EST"});
                start = c.read_message();
                c.send({"15", "1", "DU111,DU222,"});
                c.send({"9", "1", "101"});
                until_closed(c);
            });
            auto client = connect_to(peer);
            ASSERT_TRUE(client);
            EXPECT_EQ(client->server_version(), version);
            EXPECT_EQ(client->connection_time(), "20260102 10:00:00 EST");
            auto accounts = client->managed_accounts();
            ASSERT_TRUE(accounts.has_value());
            // The trailing comma in "DU111,DU222," adds no empty third account.
            EXPECT_EQ(*accounts, (Fields{"DU111", "DU222"}));
            // The first id handed out is the peer's 101, and each later call counts up by one, so
            // this gives 101 and then 102.
            EXPECT_EQ(client->next_order_id(), 101);
            EXPECT_EQ(client->next_order_id(), 102);
        }
        EXPECT_EQ(range, "v100..193");
        // The third field of the start message is the client id 7 passed by connect_to.
        EXPECT_EQ(start, (Fields{"71", "2", "7", ""}));
    }
}

TEST(ClientPeer, NarrowedRangePinsTheVersion) {
    std::string range;
    FakePeer peer([&](PeerConnection& c) {
        range = c.read_handshake();
        c.send({"163", "t"});
        c.read_message();
        c.send({"9", "1", "1"});
        until_closed(c);
    });
    ConnectOptions options;
    // Pinning min and max to 163 makes the client announce the single version "v163" instead of
    // the range "v100..193".
    options.min_version = options.max_version = 163;
    auto client = Client::connect("127.0.0.1", peer.port(), 7, options);
    ASSERT_TRUE(client.has_value()) << client.error().text;
    EXPECT_EQ((*client)->server_version(), 163);
    // Releases the client, which this Result holds through a shared pointer.
    client->reset();
    EXPECT_EQ(range, "v163");
}

TEST(ClientPeer, FailureTextsCarryTheWordsTheConnectorLooksFor) {
    int dead_port;
    {
        // The probe's script does nothing. Its port is kept after the probe is gone, and a later
        // connect to that port is expected to be refused.
        FakePeer probe([](PeerConnection&) {});
        dead_port = probe.port();
        auto client = Client::connect("127.0.0.1", probe.port(), 7);  // lets the probe finish
    }
    auto refused = Client::connect("127.0.0.1", dead_port, 7);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().text.find("Connection refused"), std::string::npos)
        << refused.error().text;

    // Closing right after reading the handshake must surface as "connection reset".
    FakePeer closes_in_handshake([](PeerConnection& c) {
        c.read_handshake();
        c.close();
    });
    EXPECT_NE(connect_error(closes_in_handshake).text.find("connection reset"), std::string::npos);

    // The peer sends error 326 with request id -1 and then closes. The client's text must carry
    // both "connection reset" and "326", so a connector can tell a duplicate client id from an
    // ordinary drop.
    FakePeer duplicate_id([](PeerConnection& c) {
        c.read_handshake();
        c.send({"193", "t"});
        c.read_message();
        c.send({"4", "2", "-1", "326",
                "Unable to connect as the client id is already in use. Retry with a unique "
                "client id.",
                ""});
        c.close();
    });
    std::string text = connect_error(duplicate_id).text;
    EXPECT_NE(text.find("connection reset"), std::string::npos) << text;
    EXPECT_NE(text.find("326"), std::string::npos) << text;

    // The peer picks 201, which lies above the announced maximum of 193, so the connect fails with
    // text naming the announced range.
    FakePeer too_new([](PeerConnection& c) {
        c.read_handshake();
        c.send({"201", "t"});
        until_closed(c);
    });
    EXPECT_NE(connect_error(too_new).text.find("outside the announced v100..193"),
              std::string::npos);

    // The peer never answers the handshake. The 300 ms timeout keeps the test short, and the
    // resulting text must say "timed out".
    FakePeer silent([](PeerConnection& c) {
        c.read_handshake();
        until_closed(c);
    });
    EXPECT_NE(connect_error(silent, 300ms).text.find("timed out"), std::string::npos);

    auto bad_address = Client::connect("localhost", 7);
    ASSERT_FALSE(bad_address.has_value());
    EXPECT_NE(bad_address.error().text.find("invalid address"), std::string::npos);
}

TEST(ClientPeer, ContractDetailsUnknownContractEndsWithTheNoticeNotAnEndMarker) {
    FakePeer peer([](PeerConnection& c) {
        c.accept_api(193);
        // read_until skips frames until one whose first field matches. Field 2 of the request is
        // its request id, which the notice carries so the client routes it to this subscription.
        auto request = c.read_until("9");
        c.send({"4", "2", request.at(2), "200", "No security definition has been found", ""});
        until_closed(c);
    });
    auto client = connect_to(peer);
    Contract contract;
    contract.symbol = "NOPE";
    auto sub = client->req_contract_details(contract);
    ASSERT_TRUE(sub.has_value());
    auto first = sub->next_for(5s);
    ASSERT_TRUE(as<Notice>(first));
    EXPECT_EQ(as<Notice>(first)->code, 200);
    // After the notice comes Closed with no End before it, so a caller must treat a notice as the
    // end of the request.
    EXPECT_TRUE(as<Closed>(sub->next_for(5s))) << "the request is over after its error";
}

TEST(ClientPeer, ContractDetailsItemsThenEnd) {
    FakePeer peer([](PeerConnection& c) {
        c.accept_api(193);
        auto request = c.read_until("9");
        // The contract data table is laid out for version 193 to match the version the peer
        // accepted. Field 1 is then replaced so the row answers this request.
        auto rows = at_version(contract_data_rows(), 193);
        rows[1] = request.at(2);  // the request id
        c.send(rows);
        // The end marker for the same id yields End, and a further read then yields Closed.
        c.send({"52", "1", request.at(2)});
        until_closed(c);
    });
    auto client = connect_to(peer);
    auto sub = client->req_contract_details(Contract{});
    ASSERT_TRUE(sub.has_value());
    auto item = sub->next_for(5s);
    ASSERT_TRUE(as<ContractDetails>(item));
    EXPECT_EQ(as<ContractDetails>(item)->long_name, "APPLE INC");
    EXPECT_TRUE(as<End>(sub->next_for(5s)));
    EXPECT_TRUE(as<Closed>(sub->next_for(5s)));
}

TEST(ClientPeer, AccountSummaryRowsEndAndCancelAfterwards) {
    Fields cancel;
    FakePeer peer([&](PeerConnection& c) {
        c.accept_api(193);
        auto request = c.read_until("62");
        EXPECT_EQ(request.at(3), "All");
        const std::string& id = request.at(2);
        c.send({"63", "1", id, "DU111", "NetLiquidation", "250.50", "USD"});
        // A row whose value is empty and whose currency is BASE still comes through as a row of
        // its own.
        c.send({"63", "1", id, "DU111", "UnrealizedPnL", "", "BASE"});
        c.send({"64", "1", id});
        // The peer keeps waiting for the cancel after sending the end marker. The cancel is sent
        // only when sub->cancel() runs after End.
        cancel = c.read_until("63");
        until_closed(c);
    });
    auto client = connect_to(peer);
    auto sub = client->req_account_summary("All", "NetLiquidation,$LEDGER:ALL");
    ASSERT_TRUE(sub.has_value());
    int id = sub->request_id();
    auto row = sub->next_for(5s);
    ASSERT_TRUE(as<AccountSummaryRow>(row));
    EXPECT_EQ(as<AccountSummaryRow>(row)->value, "250.50");
    ASSERT_TRUE(as<AccountSummaryRow>(sub->next_for(5s)));
    EXPECT_TRUE(as<End>(sub->next_for(5s)));
    sub->cancel();
    // After cancel, try_next reports Closed at once instead of Empty.
    EXPECT_TRUE(as<Closed>(sub->try_next()));
    client.reset();
    peer.finish();
    // The script's thread fills cancel, so it is compared only after the client is gone and the
    // peer has finished. The id field equals the subscription's request_id.
    EXPECT_EQ(cancel, (Fields{"63", "1", std::to_string(id)}));
}

TEST(ClientPeer, ThirdAccountSummaryGets322) {
    FakePeer peer([](PeerConnection& c) {
        c.accept_api(193);
        auto request = c.read_until("62");
        c.send({"4", "2", request.at(2), "322",
                "Error processing request:-'bd' : cause - Maximum number of account summary "
                "requests exceeded",
                ""});
        until_closed(c);
    });
    auto client = connect_to(peer);
    auto sub = client->req_account_summary("All", "NetLiquidation");
    ASSERT_TRUE(sub.has_value());
    auto read = sub->next_for(5s);
    ASSERT_TRUE(as<Notice>(read));
    // Error 322 addressed to the request id ends the subscription: a Notice, then Closed.
    EXPECT_EQ(as<Notice>(read)->code, 322);
    EXPECT_TRUE(as<Closed>(sub->next_for(5s)));
}

TEST(ClientPeer, PositionsAndOpenOrders) {
    Fields cancel;
    FakePeer peer([&](PeerConnection& c) {
        c.accept_api(193);
        c.read_until("61");
        // The "-50" field of the position row becomes the position -50.0. The following "62" frame
        // ends the positions request.
        c.send({"61", "3", "DU111", "265598", "AAPL", "STK", "", "0", "", "", "NASDAQ", "USD",
                "AAPL", "NMS", "-50", "10"});
        c.send({"62", "1"});
        c.read_until("16");
        // An open order and its status, both laid out for version 193, are followed by the "53"
        // end marker.
        c.send(at_version(open_order_rows({}), 193));
        c.send(at_version(order_status_rows(), 193));
        c.send({"53", "1"});
        // This cancel arrives only from positions->cancel(), which runs after both requests have
        // ended.
        cancel = c.read_until("64");
        until_closed(c);
    });
    auto client = connect_to(peer);
    // The order stream is taken before the requests, so it also sees the reports that are routed
    // to the open-orders subscription.
    auto stream = client->order_updates();
    auto positions = client->req_positions();
    ASSERT_TRUE(positions.has_value());
    auto row = positions->next_for(5s);
    ASSERT_TRUE(as<PositionRow>(row));
    EXPECT_DOUBLE_EQ(as<PositionRow>(row)->position, -50);
    EXPECT_TRUE(as<End>(positions->next_for(5s)));

    auto orders = client->req_all_open_orders();
    ASSERT_TRUE(orders.has_value());
    auto open = orders->next_for(5s);
    ASSERT_TRUE(as<OrderUpdate>(open));
    EXPECT_TRUE(std::holds_alternative<OpenOrder>(*as<OrderUpdate>(open)));
    auto status = orders->next_for(5s);
    ASSERT_TRUE(as<OrderUpdate>(status));
    EXPECT_TRUE(std::holds_alternative<OrderStatus>(*as<OrderUpdate>(status)));
    EXPECT_TRUE(as<End>(orders->next_for(5s)));
    EXPECT_TRUE(as<Closed>(orders->next_for(5s)));

    // The client-wide stream saw the same two reports.
    EXPECT_TRUE(as<OrderUpdate>(stream.next_for(5s)));
    EXPECT_TRUE(as<OrderUpdate>(stream.next_for(5s)));
    // Empty means nothing is pending while the connection is still open, which is distinct from
    // Closed.
    EXPECT_TRUE(as<Empty>(stream.try_next()));

    positions->cancel();
    client.reset();
    peer.finish();
    EXPECT_EQ(cancel, (Fields{"64", "1"}));
}

// Requests without a request id are answered in order: each subscriber takes its own answer,
// not the tail of the one before.
TEST(ClientPeer, OverlappingIdLessRequestsEachGetTheirOwnAnswer) {
    FakePeer peer([](PeerConnection& c) {
        c.accept_api(193);
        c.read_until("16");
        // Both requests are read before any answer goes out. The client therefore has two pending
        // id-less requests when the frames arrive, and must give the first answer, up to its end
        // marker, to the first subscriber.
        c.read_until("16");
        for (int answer = 0; answer < 2; ++answer) {
            c.send(at_version(open_order_rows({}), 193));
            c.send({"53", "1"});
        }
        c.read_until("61");
        c.read_until("61");
        for (int answer = 0; answer < 2; ++answer) {
            c.send({"61", "3", "DU111", "265598", "AAPL", "STK", "", "0", "", "", "NASDAQ", "USD",
                    "AAPL", "NMS", "5", "10"});
            c.send({"62", "1"});
        }
        until_closed(c);
    });
    auto client = connect_to(peer);
    auto first = client->req_all_open_orders();
    auto second = client->req_all_open_orders();
    ASSERT_TRUE(first && second);
    for (auto* sub : {&*first, &*second}) {
        EXPECT_TRUE(as<OrderUpdate>(sub->next_for(5s)));
        EXPECT_TRUE(as<End>(sub->next_for(5s))) << "one open order per answer";
    }
    auto p1 = client->req_positions();
    auto p2 = client->req_positions();
    ASSERT_TRUE(p1 && p2);
    // Each positions subscription takes exactly one row and one End. If the first subscriber also
    // took the second answer's row, p1 would yield a second row instead of End.
    EXPECT_TRUE(as<PositionRow>(p1->next_for(5s)));
    EXPECT_TRUE(as<End>(p1->next_for(5s)));
    EXPECT_TRUE(as<PositionRow>(p2->next_for(5s)));
    EXPECT_TRUE(as<End>(p2->next_for(5s))) << "the second waits for its own answer";
}

TEST(ClientPeer, CancelOrderAnswers) {
    FakePeer peer([](PeerConnection& c) {
        c.accept_api(193);
        auto first = c.read_until("4");
        // Cancelling order 17 sends these five fields, with the order id in place of a request id.
        EXPECT_EQ(first, (Fields{"4", "17", "", "", "2147483647"}));
        c.send({"3", "17", "PendingCancel", "0", "100", "0", "5", "0", "0", "7", "", "0"});
        c.send({"3", "17", "Cancelled", "0", "100", "0", "5", "0", "0", "7", "", "0"});
        // The 202 notice for order 17 completes the cancel: the subscription yields End after the
        // two statuses. The order stream still receives the notice.
        c.send({"4", "2", "17", "202", "Order Canceled - reason:", ""});
        auto second = c.read_until("4");
        // Order 18 is already filled, so the 10148 notice reaches the cancel subscription as an
        // OrderUpdate holding a Notice, followed by End.
        c.send({"4", "2", "18", "10148",
                "OrderId 18 that needs to be cancelled cannot be cancelled, state: Filled.", ""});
        until_closed(c);
    });
    auto client = connect_to(peer);
    auto stream = client->order_updates();
    auto sub = client->cancel_order(17);
    ASSERT_TRUE(sub.has_value());
    std::vector<std::string> statuses;
    for (;;) {
        auto read = sub->next_for(5s);
        if (auto* update = as<OrderUpdate>(read)) {
            if (auto* s = std::get_if<OrderStatus>(update)) statuses.push_back(s->status);
            continue;
        }
        EXPECT_TRUE(as<End>(read));
        break;
    }
    EXPECT_EQ(statuses, (Fields{"PendingCancel", "Cancelled"}));

    auto filled = client->cancel_order(18);
    ASSERT_TRUE(filled.has_value());
    auto notice = filled->next_for(5s);
    ASSERT_TRUE(as<OrderUpdate>(notice));
    EXPECT_EQ(std::get<Notice>(*as<OrderUpdate>(notice)).code, 10148);
    EXPECT_TRUE(as<End>(filled->next_for(5s)));

    // The order stream saw every status and both notices, tagged with their kinds.
    int notices = 0;
    // The four reads are the two statuses for order 17 plus the 202 and 10148 notices, which makes
    // two of the four notices.
    for (int i = 0; i < 4; ++i) {
        auto read = stream.next_for(5s);
        ASSERT_TRUE(as<OrderUpdate>(read));
        notices += std::holds_alternative<Notice>(*as<OrderUpdate>(read));
    }
    EXPECT_EQ(notices, 2);
}

TEST(ClientPeer, PnlMatchingSymbolsAndMarketData) {
    Fields pnl_cancel, data_cancel;
    FakePeer peer([&](PeerConnection& c) {
        c.accept_api(193);
        auto pnl = c.read_until("92");
        EXPECT_EQ(pnl.at(2), "DU111");
        // The frame's second field is the request id. The kUnsetD field decodes as an absent
        // realized P&L, while "30" becomes the unrealized value.
        c.send({"94", pnl.at(1), "-12.5", "30", kUnsetD});
        auto search = c.read_until("81");
        // The frame carries one description and no separate end marker, yet the subscription
        // yields End after it.
        c.send({"79", search.at(1), "1", "265598", "AAPL", "STK", "NASDAQ", "USD", "0", "APPLE INC",
                ""});
        auto data = c.read_until("1");
        // The peer sends a market data type of 3, a price of 189.5, and a frame led by "2". The
        // test reads these back as three MarketData items.
        c.send({"58", "1", data.at(2), "3"});
        c.send({"1", "6", data.at(2), "1", "189.5", "300", "1"});
        c.send({"2", "6", data.at(2), "0", "300"});
        pnl_cancel = c.read_until("93");
        data_cancel = c.read_until("2");
        until_closed(c);
    });
    auto client = connect_to(peer);
    auto pnl = client->req_pnl("DU111");
    ASSERT_TRUE(pnl.has_value());
    auto update = pnl->next_for(5s);
    ASSERT_TRUE(as<PnlUpdate>(update));
    EXPECT_EQ(as<PnlUpdate>(update)->unrealized_pnl, 30.0);
    EXPECT_FALSE(as<PnlUpdate>(update)->realized_pnl.has_value());

    auto search = client->req_matching_symbols("AAP");
    ASSERT_TRUE(search.has_value());
    auto found = search->next_for(5s);
    ASSERT_TRUE(as<ContractDescription>(found));
    EXPECT_EQ(as<ContractDescription>(found)->contract.description, "APPLE INC");
    EXPECT_TRUE(as<End>(search->next_for(5s)));

    Contract aapl;
    aapl.symbol = "AAPL";
    auto data = client->req_market_data(aapl);
    ASSERT_TRUE(data.has_value());
    // The marks of what the reader had drained fall wherever the frames' arrival put them.
    auto next_data = [&] {
        for (;;) {
            auto read = data->next_for(5s);
            auto* item = as<MarketData>(read);
            if (!item || !std::holds_alternative<TicksDrained>(*item)) return read;
        }
    };
    auto type = next_data();
    ASSERT_TRUE(as<MarketData>(type));
    EXPECT_EQ(std::get<MarketDataType>(*as<MarketData>(type)).type, 3);
    auto price = next_data();
    ASSERT_TRUE(as<MarketData>(price));
    EXPECT_DOUBLE_EQ(std::get<TickPrice>(*as<MarketData>(price)).price, 189.5);
    ASSERT_TRUE(as<MarketData>(next_data()));

    int pnl_id = pnl->request_id();
    int data_id = data->request_id();
    pnl->cancel();
    data->cancel();
    client.reset();
    peer.finish();
    EXPECT_EQ(pnl_cancel, (Fields{"93", std::to_string(pnl_id)}));
    // Each cancel carries the id of the subscription it ends: the P&L cancel has two fields, the
    // market data cancel three.
    EXPECT_EQ(data_cancel, (Fields{"2", "2", std::to_string(data_id)}));
}

TEST(ClientPeer, ReaderEndsCleanlyWhenThePeerCloses) {
    FakePeer peer([](PeerConnection& c) {
        c.accept_api(193);
        // The peer closes right after accepting the client, with no further frames.
        c.close();
    });
    auto client = connect_to(peer);
    auto stream = client->order_updates();
    // The read runs on its own thread, so a reader that never ends shows up as a failed ten-second
    // wait instead of a hung test.
    auto blocked = std::async(std::launch::async, [&] { return stream.next(); });
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(as<Closed>(blocked.get()));
    EXPECT_FALSE(client->is_connected());
    auto late = client->req_positions();
    ASSERT_FALSE(late.has_value());
    // Once the reader has ended, a new request fails with this text, and a new order stream is
    // already Closed.
    EXPECT_EQ(late.error().text, "not connected to TWS");
    EXPECT_TRUE(as<Closed>(client->order_updates().try_next()));
}

// In a surviving case the client logs the diagnostic, drops only the bad frame, and still delivers
// the 399 notice that follows it. Otherwise the peer closes, and the order stream must report
// Closed.
TEST(ClientPeer, HostileStreams) {
    struct Case {
        const char* name;
        std::string bytes;
        bool connection_survives;
        const char* diagnostic;
    } cases[] = {
        {"unknown id", frame(payload({"250", "1", "x"})), true, "unknown message id 250"},
        {"unparsable field", frame(payload({"3", "x17", "Filled"})), true, "not an integer"},
        {"empty frame", frame(""), true, "missing field"},
        {"huge length", std::string("\x7f\xff\xff\xff", 4) + "junk", false, "beyond the"},
        {"truncated frame",
         std::string("\0\0\0\x40"
                     "3\0",
                     6),
         false, "inside a message"},
    };
    for (const auto& c : cases) {
        LogLines log;
        FakePeer peer([&](PeerConnection& p) {
            p.accept_api(193);
            p.read_until("59");  // the client is listening now
            p.send_raw(c.bytes);
            if (c.connection_survives) {
                p.send({"4", "2", "17", "399", "Order message: warning", ""});
                until_closed(p);
            } else {
                p.close();
            }
        });
        auto client = connect_to(peer, &log);
        auto stream = client->order_updates();
        // This request is the frame the peer waits for. It is sent after order_updates() is taken,
        // so the hostile bytes reach a client that is already listening.
        ASSERT_TRUE(client->req_market_data_type(1).has_value());
        auto read = stream.next_for(10s);
        if (c.connection_survives) {
            ASSERT_TRUE(as<OrderUpdate>(read)) << c.name << ": the next message still arrives";
            EXPECT_EQ(std::get<Notice>(*as<OrderUpdate>(read)).code, 399);
        } else {
            EXPECT_TRUE(as<Closed>(read)) << c.name;
        }
        // The log must carry the case's diagnostic text whether or not the connection survived.
        EXPECT_TRUE(log.has(c.diagnostic)) << c.name;
    }
}

// Four threads each open 50 market data requests at once. The peer counts frames that have 20
// fields and begin with "1", "11", so any interleaving of two sends would lower the count below
// 200.
TEST(ClientPeer, ConcurrentRequestsKeepTheirFramesWhole) {
    std::atomic<int> well_formed{0};
    constexpr int kThreads = 4, kEach = 50;
    FakePeer peer([&](PeerConnection& c) {
        c.accept_api(193);
        for (int i = 0; i < kThreads * kEach; ++i) {
            auto m = c.read_message();
            if (m.size() == 20 && m[0] == "1" && m[1] == "11") ++well_formed;
        }
        until_closed(c);
    });
    auto client = connect_to(peer);
    std::vector<Subscription<MarketData>> subs[kThreads];
    {
        // The jthreads join when this block ends, so every subs list is complete before the ids
        // are collected.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                Contract c;
                c.symbol = "T" + std::to_string(t);
                for (int i = 0; i < kEach; ++i) subs[t].push_back(*client->req_market_data(c));
            });
        }
    }
    std::set<int> ids;
    for (auto& list : subs) {
        for (auto& s : list) ids.insert(s.request_id());
    }
    EXPECT_EQ(ids.size(), size_t{kThreads * kEach}) << "request ids are unique";
    for (auto& list : subs) {
        for (auto& s : list) s = Subscription<MarketData>();  // drop without waiting on cancels
    }
    client.reset();
    peer.finish();
    // The peer's thread increments the counter, so it is read only after finish.
    EXPECT_EQ(well_formed.load(), kThreads * kEach);
}

}  // namespace
