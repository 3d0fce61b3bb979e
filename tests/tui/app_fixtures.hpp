/*
 * Builds the positions, quotes and accounts that the loop and key tests start from, and runs loop
 * passes until a test's condition holds. The builders fill only the fields a test names and leave
 * the rest at their defaults.
 */
#pragma once

// Small builders shared by the main-loop and key tests.

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "app.hpp"
#include "kestrel/types.hpp"
#include "loop_pass.hpp"
#include "records.hpp"
#include "temp_files.hpp"

namespace kestrel::testing {

// Symbol and uid stay optional, so tests can build the symbol-less rows that the active-symbol
// logic must skip.
inline Position make_position(std::optional<std::string> symbol, double quantity,
                              std::optional<std::string> uid = std::nullopt) {
    Position position;
    position.symbol = std::move(symbol);
    position.quantity = quantity;
    position.uid = std::move(uid);
    return position;
}

inline PriceQuote make_quote(std::string symbol, std::optional<double> bid,
                             std::optional<double> ask, std::optional<double> last) {
    // The fifth field is always left empty; tests set only bid, ask and last.
    return PriceQuote{std::move(symbol), bid, ask, last, std::nullopt};
}

inline Account make_account(std::string id) {
    Account account;
    account.id = std::move(id);
    // Every account built here is marked as paper money.
    account.paper_money = true;
    return account;
}

// Runs loop passes until `done` holds or five seconds pass; true when it held.
template <typename Pred>
bool tick_until(tui::App& app, Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // The pass runs before `done` is checked, so even a condition that already holds gets one
        // pass.
        tui::tick(app);
        if (done()) return true;
        // Pauses 2 ms between passes so that work on other threads, such as a connector, can
        // finish. Roughly 2500 passes fit in the five seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace kestrel::testing
