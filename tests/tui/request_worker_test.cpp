// The request worker: key order kept, quote subscriptions coalesced, results handed back.

#include "request_worker.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "app.hpp"
#include "test_broker.hpp"

namespace kestrel::tui {
namespace {

using testing::BrokerCall;

// Runs the completions that are ready until `count` have run or five seconds pass.
bool finish(RequestWorker& worker, App& app, size_t count) {
    // done counts completions that have actually run; take_completions can hand back several at
    // once, so done may pass count, and the final check then fails rather than passing.
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (done < count && std::chrono::steady_clock::now() < deadline) {
        for (Completion& completion : worker.take_completions()) {
            completion(app);
            ++done;
        }
        // The 2 ms sleep keeps the loop from spinning while the worker thread works, and the
        // deadline turns a hang into a test failure.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done == count;
}

Request cancel(std::string id) {
    // The id is copied into both lambdas because the request and its completion run after cancel
    // has returned. The completion appends "id," to app.status, so status records the order in
    // which completions ran.
    return [id](BrokerHandle& handle) -> Completion {
        (void)handle.cancel_order("A", id);
        return [id](App& app) { app.status += id + ","; };
    };
}

Request subscribe(std::string symbol) {
    // The request returns an empty Completion, which finish never counts, so tests see a
    // subscription only in the broker's call log.
    return [symbol](BrokerHandle& handle) -> Completion {
        (void)handle.subscribe_quotes({symbol});
        return {};
    };
}

// A worker whose first request starts and then waits for `release`, as one a slow broker has not
// answered yet.
struct HeldWorker : ::testing::Test {
    std::shared_ptr<testing::TestBroker> broker = testing::make_test_broker();
    // The worker is built inside hold only after start succeeds.
    std::optional<RequestWorker> worker;
    // started is set by the worker thread when the held request begins, and release is set by the
    // test to let it go on. A promise can be set only once, so hold can run only once per test.
    std::promise<void> started;
    std::promise<void> release;

    // Starts the worker and holds `call` in it; true once it runs.
    bool hold(Request call) {
        // Without a wakeup nothing is signalled, so these tests poll take_completions instead.
        auto started_worker = RequestWorker::start(broker, nullptr);
        if (!started_worker) return false;
        worker.emplace(std::move(*started_worker));
        // The wrapper signals started, blocks until release, then runs call on the same handle, so
        // call's broker call is the first one logged.
        worker->submit([this, released = release.get_future().share(),
                        call = std::move(call)](BrokerHandle& handle) -> Completion {
            started.set_value();
            released.wait();
            return call(handle);
        });
        // Returns false if the worker did not begin the request within five seconds.
        return started.get_future().wait_for(std::chrono::seconds(5)) ==
               std::future_status::ready;
    }
};

TEST(RequestWorker, RunsRequestsAndCompletionsInKeyOrderAndWakesTheLoop) {
    auto broker = testing::make_test_broker();
    auto wakeup = Wakeup::create();
    ASSERT_TRUE(wakeup);
    auto worker = RequestWorker::start(broker, wakeup);
    ASSERT_TRUE(worker);
    App app{Config{}};
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        worker->submit(cancel(std::to_string(i)));
        expected += std::to_string(i) + ",";
    }
    // Waits up to 5000 ms for the wakeup fd to turn readable; a result of 1 shows the worker
    // signalled once completions were ready.
    pollfd woken{wakeup->fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&woken, 1, 5000), 1);
    ASSERT_TRUE(finish(*worker, app, 20));
    EXPECT_EQ(app.status, expected);
    std::vector<BrokerCall> calls;
    // The broker must have seen one cancel per id in exactly the order submitted.
    for (int i = 0; i < 20; ++i) calls.push_back({"cancel_order", {"A", std::to_string(i)}});
    EXPECT_EQ(broker->calls(), calls);
}

TEST_F(HeldWorker, SubscriptionsWaitingBehindASlowRequestCoalesceToTheLatest) {
    ASSERT_TRUE(hold([](BrokerHandle& handle) -> Completion {
        (void)handle.switch_account("A2");
        return {};
    }));
    // While switch_account is held, AAPL, MSFT, TSLA, then later SPY queue under key "quotes". The
    // expected log has only SPY, in the place AAPL took before cancel 7, so the latest
    // subscription replaces the queued ones at the first one's position.
    for (const char* symbol : {"AAPL", "MSFT", "TSLA"}) worker->submit(subscribe(symbol), "quotes");
    worker->submit(cancel("7"));
    worker->submit(subscribe("SPY"), "quotes");
    // Another key's subscriptions are not folded into these.
    worker->submit(subscribe("QQQ"), "form");
    // cancel 7's completion is the only non-empty one, so finish waits for exactly one.
    release.set_value();
    App app{Config{}};
    ASSERT_TRUE(finish(*worker, app, 1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The QQQ subscription may still be running when that completion arrives, so the test waits up
    // to five seconds for all four calls.
    while (broker->calls().size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(broker->calls(), (std::vector<BrokerCall>{{"switch_account", {"A2"}},
                                                        {"subscribe_quotes", {"SPY"}},
                                                        {"cancel_order", {"A", "7"}},
                                                        {"subscribe_quotes", {"QQQ"}}}));
}

TEST_F(HeldWorker, OrderChangesGoOutInKeyOrderWhileARequestHangs) {
    ASSERT_TRUE(hold([](BrokerHandle& handle) -> Completion {
        (void)handle.get_positions();
        return [](App& app) { app.status += "refreshed,"; };
    }));
    // Submitted with an empty key and true as the third argument. All three complete in order
    // while the positions request is still blocked.
    for (const char* id : {"1", "2", "3"}) worker->submit(cancel(id), {}, true);
    App app{Config{}};
    ASSERT_TRUE(finish(*worker, app, 3));
    EXPECT_EQ(app.status, "1,2,3,");
    // No order change is left pending once their three completions have run.
    EXPECT_EQ(worker->pending_order_changes(), 0u);
    release.set_value();
    // Only after release does the held request finish and append its "refreshed," last.
    ASSERT_TRUE(finish(*worker, app, 1));
    EXPECT_EQ(app.status, "1,2,3,refreshed,");
}

TEST(RequestWorker, DroppingItWaitsForTheRequestInFlightAndDropsWhatWaits) {
    auto broker = testing::make_test_broker();
    std::promise<void> started;
    std::atomic<bool> finished{false};
    {
        auto worker = RequestWorker::start(broker, nullptr);
        ASSERT_TRUE(worker);
        // started and finished are captured by reference; they outlive the worker, whose scope
        // ends first.
        worker->submit([&](BrokerHandle&) -> Completion {
            started.set_value();
            // The 50 ms sleep keeps this request running when the worker leaves scope.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
            return {};
        });
        worker->submit(subscribe("AAPL"));
        // Waiting here ensures the first request is already running, and the subscription still
        // queued, when the worker is destroyed.
        ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(5)),
                  std::future_status::ready);
    }
    // Nothing of the worker runs on after it is gone, and what had not started never does.
    EXPECT_TRUE(finished);
    EXPECT_TRUE(broker->calls("subscribe_quotes").empty());
}

}  // namespace
}  // namespace kestrel::tui
