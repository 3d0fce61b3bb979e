/*
 * Tests the Sender/Receiver pair from make_channel. try_recv and recv_for return a variant holding
 * either a value or a RecvStatus (Empty or Closed). The channel reports Closed only after every
 * Sender copy is gone, and send returns false once the Receiver has been dropped.
 */
#include "kestrel/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace kestrel;

TEST(Channel, EmptyThenValueThenClosed) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(std::get<RecvStatus>(rx.try_recv()), RecvStatus::Empty);
    EXPECT_TRUE(tx.send(1));
    {
        // A copied Sender is a second live sender. Destroying it at the end of this block does not
        // close the channel, because tx still exists.
        Sender<int> copy = tx;
        EXPECT_TRUE(copy.send(2));
    }
    EXPECT_EQ(std::get<int>(rx.try_recv()), 1);
    { auto gone = std::move(tx); }
    // Values sent before the last sender went away are still delivered.
    EXPECT_EQ(std::get<int>(rx.try_recv()), 2);
    EXPECT_EQ(std::get<RecvStatus>(rx.try_recv()), RecvStatus::Closed);
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
    auto [tx, rx] = make_channel<std::string>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send("x"));
    EXPECT_FALSE(tx.receiver_alive());
}

TEST(Channel, ManyProducersKeepPerProducerOrder) {
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        // Each thread captures its own Sender copy, so Closed arrives only after all four threads
        // finish and the moved-away original is dropped.
        producers.emplace_back([p, tx = tx] {
            for (int i = 0; i < 1000; ++i) tx.send({p, i});
        });
    }
    { auto drop = std::move(tx); }
    int next[4] = {0, 0, 0, 0};
    int received = 0;
    for (;;) {
        auto v = rx.recv_for(std::chrono::milliseconds(1000));
        // A status other than Closed, such as an empty result after the one-second wait, just
        // loops again.
        if (auto* status = std::get_if<RecvStatus>(&v)) {
            if (*status == RecvStatus::Closed) break;
            continue;
        }
        auto [p, i] = std::get<std::pair<int, int>>(v);
        // Order is checked only within one producer, since threads interleave freely.
        EXPECT_EQ(i, next[p]++);
        ++received;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(received, 4000);
}
