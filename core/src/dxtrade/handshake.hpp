#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "kestrel/error.hpp"
#include "kestrel/state.hpp"
#include "push_connection.hpp"

namespace kestrel::dxtrade {

struct PushSession {
    AppState state;
    std::string tracking_id;  // empty when the server sent none
    std::unique_ptr<PushConnection> connection;
    // How often the platform promised a frame, heartbeats included; absent when it did not say.
    std::optional<std::chrono::milliseconds> heartbeat_interval;
};

// The connect URL of the push channel for a base URL.
std::string push_connect_url(const std::string& base_url);

// Opens the push channel and gathers the first state: up to 12 s until an account list arrives,
// then 3 s more for what follows it. Running out of time or losing the connection while
// gathering is not an error; only failing to open the channel is.
Result<PushSession> handshake(const std::string& base_url, const std::string& cookie);

}  // namespace kestrel::dxtrade
