#pragma once

// The main loop split into its pure parts, so tests drive it without a terminal.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "app.hpp"
#include "term/keys.hpp"

namespace kestrel::tui {

// One pass before drawing: takes a finished connection attempt, drains and journals the broker
// events into the state, merges the session orders, clamps the selections and follows the
// active symbol.
void tick(App& app);

// Hands one key event to the handler of the current mode; true when the user asked to quit.
// Only presses count: releases and repeats are dropped.
bool handle_key(App& app, const term::KeyEvent& key);

// Journals an orders event, applies any event to the state and merges the orders it brought
// into the session table at once.
void apply_broker_event(App& app, BrokerEvent event);

// Takes a finished connection attempt's result, if there is one yet.
void take_connection_result(App& app);

// Takes over a session delivered by a connection attempt and starts its journal.
void start_session(App& app, BrokerSession session);

// Keeps both table selections and the account index inside their lists.
void clamp_selections(App& app);

// Follows the focused table's selection; subscribes quotes once per new symbol.
void update_active_symbol(App& app);
// Asks for `symbol`'s quotes; while the previous request runs only the latest symbol waits.
void subscribe_active_symbol(App& app, const std::string& symbol);

// The connection's health. `connection_lost` turns the badge to " RECONNECTING " (once per loss)
// and, when the event stream has ended, schedules the next attempt; `connection_restored` ends a
// loss the connector recovered from by itself.
void connection_lost(App& app, const std::string& reason);
void connection_restored(App& app);
void event_stream_closed(App& app);
// Starts the next reconnect attempt once it is due.
void drive_reconnect(App& app);
// The user's "c" while reconnecting: an attempt now, and the back-off starts again from 1 s.
void reconnect_now(App& app);

// The order-history window for `now`: midnight of that day in `zone` (the earlier instant when
// midnight happens twice, 18 hours back when it does not happen) up to `now`, in epoch ms.
std::pair<int64_t, int64_t> order_range_ms(std::chrono::system_clock::time_point now,
                                           const std::string& zone);

}  // namespace kestrel::tui
