#pragma once

#include <string>

#include "app.hpp"

namespace kestrel::tui {

void start_connect(App& app);
void do_disconnect(App& app);

// Connected with live data: orders may go out.
bool is_live(const App& app);

// Takes a finished connection attempt's result, if there is one yet.
void take_connection_result(App& app);

// Takes over a session delivered by a connection attempt and starts its journal.
void start_session(App& app, BrokerSession session);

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

}  // namespace kestrel::tui
