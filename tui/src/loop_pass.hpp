#pragma once

// The main loop split into its pure parts, so tests drive it without a terminal.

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

}  // namespace kestrel::tui
