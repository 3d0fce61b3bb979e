#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/types.hpp"
#include "term/buffer.hpp"
#include "term/rect.hpp"

namespace kestrel::tui {

class SessionOrders;

// Everything the orders table is drawn from.
struct OrdersTableInputs {
    const SessionOrders* orders = nullptr;
    std::uint64_t revision = 0;
    bool focused = false;
    std::optional<std::size_t> selected;
    std::size_t offset = 0;
    term::Rect area;
    bool operator==(const OrdersTableInputs&) const = default;
};

// Everything the positions table is drawn from.
struct PositionsTableInputs {
    std::vector<Position> positions;
    std::optional<std::string> active_symbol;
    bool focused = false;
    bool dimmed = false;
    std::optional<std::size_t> selected;
    std::size_t offset = 0;
    term::Rect area;
    bool operator==(const PositionsTableInputs&) const = default;
};

// A table's cells as last drawn and what they were drawn from: a pass with the same inputs
// copies the cells instead of building the rows again (most passes change only a quote or
// nothing at all).
template <typename Inputs>
struct TableSnapshot {
    std::optional<Inputs> inputs;
    std::vector<term::Cell> cells;
    std::size_t offset_after = 0;  // the table's scroll offset once drawn
};

struct ScreenCache {
    TableSnapshot<OrdersTableInputs> orders;
    TableSnapshot<PositionsTableInputs> positions;
};

}  // namespace kestrel::tui
