// Order journal: rows written per second for events of 50 orders, and what one log_orders call
// costs the main loop.

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/journal/order_logger.hpp"

namespace {

using kestrel::Order;
using kestrel::SharedOrder;
using kestrel::journal::OrderLogger;

constexpr int kOrdersPerEvent = 50;

std::filesystem::path scratch_dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrel-bench-XXXXXX").string();
    return mkdtemp(pattern.data());
}

// A DXtrade-like working limit order; `n` keeps (order_id, version) unique.
Order sample_order(int64_t n) {
    Order o;
    o.account = "ACC-1";
    o.orderId = std::to_string(1000000 + n);
    o.orderChainId = o.orderId;
    o.version = 1;
    o.type = "LIMIT";
    o.instrument = "AAPL";
    o.status = "WORKING";
    o.finalStatus = false;
    o.side = "BUY";
    o.tif = "DAY";
    o.issueTime = "2026-01-15T14:30:00Z";
    o.transactionTime = "2026-01-15T14:30:01Z";
    o.quantity = 100;
    o.limitPrice = 187.25;
    o.filledQuantity = 0;
    o.remainingQuantity = 100;
    return o;
}

std::vector<SharedOrder> event_orders(int64_t first) {
    std::vector<SharedOrder> orders;
    for (int i = 0; i < kOrdersPerEvent; ++i) orders.push_back(sample_order(first + i));
    return orders;
}

// Rows inserted so far: the AUTOINCREMENT id counts replacements too.
int64_t rows_inserted(const std::string& path) {
    try {
        SQLite::Database db(path, SQLite::OPEN_READONLY, 5000);
        return db.execAndGet("SELECT coalesce(max(id), 0) FROM orders").getInt64();
    } catch (const SQLite::Exception&) {
        return 0;
    }
}

// Journal thread throughput: one journal, and each iteration hands it `events` events at once
// (as a burst of order updates arrives) and waits until every row is in the file. Versions
// repeat from one iteration to the next, so later rows replace earlier ones, as the journal
// does with an order version it has seen.
void BM_JournalRows(benchmark::State& state) {
    const int64_t events = state.range(0);
    const auto dir = scratch_dir();
    const std::string path = (dir / "orders.db").string();
    std::vector<std::vector<SharedOrder>> batches;
    for (int64_t e = 0; e < events; ++e) batches.push_back(event_orders(e * kOrdersPerEvent));
    auto logger = OrderLogger::start(path);
    if (!logger) {
        state.SkipWithError("journal did not start");
        return;
    }
    int64_t expected = 0;
    for (auto _ : state) {
        for (const auto& batch : batches) logger->log_orders("ACC-1", batch);
        expected += events * kOrdersPerEvent;
        while (rows_inserted(path) < expected)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.SetItemsProcessed(state.iterations() * events * kOrdersPerEvent);
    logger->shutdown();
    logger->wait_finished(std::chrono::seconds(30));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JournalRows)->Arg(20)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

// The main loop's side: handing one 50-order event to the journal's channel while the
// journal thread writes behind it.
void BM_LogOrdersCall(benchmark::State& state) {
    const auto dir = scratch_dir();
    auto logger = OrderLogger::start((dir / "orders.db").string());
    if (!logger) {
        state.SkipWithError("journal did not start");
        return;
    }
    const auto orders = event_orders(0);
    for (auto _ : state) logger->log_orders("ACC-1", orders);
    state.SetItemsProcessed(state.iterations());
    logger->shutdown();
    std::filesystem::remove_all(dir);
}
// Bounded so the queue behind the journal thread stays small.
BENCHMARK(BM_LogOrdersCall)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
