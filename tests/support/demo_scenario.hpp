#pragma once

// The simulator scenario of the end-to-end trading tests: one paper account holding 100 AAPL at a
// frozen price, orders that stay working.
namespace kestrel::testing {

inline constexpr const char* kOnePositionScenario = R"({
  "accounts": [{"id": "PA1", "accountCode": "DEMO1", "paperMoney": true, "cash": 100000,
                "routes": {"STOCK": "SMART"}}],
  "current_account": "PA1",
  "symbols": [{"symbol": "AAPL", "id": 1001, "description": "Apple Inc.", "type": "STOCK",
               "exchange": "NASDAQ", "price": 189.50, "spread": 0.02}],
  "positions": [{"account": "PA1", "symbol": "AAPL", "quantity": 100, "cost_basis": 182.40}],
  "prices_move": false,
  "fill_delay_ms": 600000
})";

}  // namespace kestrel::testing
