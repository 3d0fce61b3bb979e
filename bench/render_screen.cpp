// One pass of the main screen: render() of a busy session into a 200x60 buffer, then the diff
// against the previous frame encoded as terminal output. The session holds 1,000 orders (half of
// them opening and closing fills, so the realized P&L has work to do) and 200 positions.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app.hpp"
#include "format.hpp"
#include "render.hpp"
#include "term/screen_writer.hpp"

namespace {

using namespace kestrel;

constexpr term::Rect kScreen{0, 0, 200, 60};

std::string timestamp(int i) {
    return fmt::format("2024-05-06T{:02}:{:02}:{:02}.{:03}Z", 9 + i / 3600 % 8, i / 60 % 60, i % 60,
                       i % 1000);
}

Order session_order(int i) {
    Order o;
    o.orderId = fmt::format("{}", 100000 + i);
    o.orderChainId = fmt::format("chain-{}", i);
    o.instrument = fmt::format("SYM{}", i % 50);
    o.side = i % 2 ? "SELL" : "BUY";
    o.type = i % 5 ? "LIMIT" : "MARKET";
    o.quantity = 100 + i % 7;
    o.limitPrice = 10 + (i % 300) * 0.25;
    // Three in four are finished fills, alternating opening and closing legs.
    if (i % 4 != 3) {
        o.status = "FILLED";
        o.filledQuantity = o.quantity;
        o.averagePrice = *o.limitPrice + 0.01;
        OrderLeg leg;
        leg.positionEffect = i % 2 ? "CLOSING" : "OPENING";
        o.legs = std::vector<OrderLeg>{leg};
    } else {
        o.status = "WORKING";
    }
    // Out of time order on purpose: the map's order is not the screen's.
    o.transactionTime = timestamp((i * 7919) % 20000);
    return o;
}

// A session of 1,000 orders and 200 positions; the App stays where it is built (it owns threads).
void fill_busy(tui::App& app) {
    for (int i = 0; i < 1000; ++i) {
        Order o = session_order(i);
        std::string key = *o.orderChainId;
        app.session_orders.emplace(std::move(key), tui::SessionOrder{std::move(o), {}});
    }
    for (int i = 0; i < 200; ++i) {
        Position p;
        p.symbol = fmt::format("SYM{}", i);
        p.quantity = i % 3 ? 100.0 * i : -50.0;
        p.cost = 1000.0 + i;
        p.costBasis = 10.0 + i * 0.1;
        app.state.positions.push_back(std::move(p));
    }
    Account account;
    account.id = "ACC-1";
    account.paper_money = true;
    app.state.accounts = {account, account};
    app.state.current_account = account;
    AccountMetrics m;
    m.equity = 100000;
    m.openPl = -250.5;
    m.dayClosedPl = 1200;
    m.stockBuyingPower = 400000;
    m.initialMargin = 25000;
    app.state.metrics = m;
    app.state.quotes["SYM7"] = PriceQuote{"SYM7", 12.34, 12.36, 12.35, std::nullopt};
    app.active_symbol = "SYM7";
    app.focus = tui::Focus::OrdersTable;
    app.orders_table.selected = 500;
    app.positions_table.selected = 120;
    app.status = "Refreshed";
}

// Renders and encodes one pass per iteration; `change` may alter the app between passes.
template <typename Change>
void measure(benchmark::State& state, Change&& change) {
    tui::App app{Config{}};
    fill_busy(app);
    term::Buffer buffer(kScreen);
    term::ScreenWriter writer;
    {
        term::Frame frame(buffer);
        tui::render(frame, app);
        writer.render(buffer);
    }
    std::size_t pass = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        change(app, pass++);
        buffer.reset();
        term::Frame frame(buffer);
        tui::render(frame, app);
        bytes += writer.render(buffer).size();
    }
    state.counters["bytes_per_pass"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}

void BM_RenderScreenIdle(benchmark::State& state) {
    measure(state, [](tui::App&, std::size_t) {});
}
BENCHMARK(BM_RenderScreenIdle)->Unit(benchmark::kMicrosecond);

// Each pass puts the next of the selected order's versions in the session, `make_versions`
// builds them from the order beforehand, as the program gets each new version built by the
// decoder.
template <typename MakeVersions>
void measure_selected_order_versions(benchmark::State& state, MakeVersions make_versions) {
    std::string key;
    std::vector<SharedOrder> versions;
    measure(state, [&](tui::App& app, std::size_t pass) {
        if (versions.empty()) {
            const Order selected =
                tui::sorted_orders(app.session_orders)[*app.orders_table.selected];
            key = *tui::session_order_key(selected);
            versions = make_versions(selected);
        }
        app.session_orders.at(key).order = versions[pass % versions.size()];
    });
}

// The usual pass while trading: a fill moves the figure of the selected order.
void BM_RenderScreenOneOrderChanges(benchmark::State& state) {
    measure_selected_order_versions(state, [](const Order& selected) {
        std::vector<SharedOrder> versions;
        for (int i = 0; i < 100; ++i) {
            Order version = selected;
            version.averagePrice = 10.0 + static_cast<double>(i) * 0.01;
            versions.emplace_back(std::move(version));
        }
        return versions;
    });
}
BENCHMARK(BM_RenderScreenOneOrderChanges)->Unit(benchmark::kMicrosecond);

// The costliest change: the selected order's time moves it to the top of the list and back, so
// every pass sorts the list again and works out the realized P&L in full.
void BM_RenderScreenOneOrderMoves(benchmark::State& state) {
    measure_selected_order_versions(state, [](const Order& selected) {
        Order newest = selected;
        newest.transactionTime = "2024-05-06T23:59:59.999Z";
        return std::vector<SharedOrder>{SharedOrder(std::move(newest)), SharedOrder(selected)};
    });
}
BENCHMARK(BM_RenderScreenOneOrderMoves)->Unit(benchmark::kMicrosecond);

// The most frequent pass of all: only the active symbol's quote moved.
void BM_RenderScreenOneQuoteChanges(benchmark::State& state) {
    measure(state, [](tui::App& app, std::size_t pass) {
        app.state.quotes["SYM7"].bid = 12.0 + static_cast<double>(pass % 100) * 0.01;
    });
}
BENCHMARK(BM_RenderScreenOneQuoteChanges)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
