/*
 * Shared helpers for the IBKR tests against the simulated TWS. sim_config points a Config at a
 * simulator address, and ib casts a session's handle to IbkrHandle to reach its IBKR-only calls.
 * StartedSession bundles a simulator, a connected session and its started event stream. dead_port,
 * wait_event and wait_closed work with deadlines, so a test never blocks on a socket or on the
 * event channel forever.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "../../core/src/ibkr/handle.hpp"
#include "kestrel/config.hpp"
#include "kestrel/ibkr.hpp"
#include "tws_sim_process.hpp"

namespace kestrel::ibkr::testing {

using kestrel::testing::TwsSimOptions;
using kestrel::testing::TwsSimProcess;
using namespace std::chrono_literals;

inline Config sim_config(const std::string& address, std::optional<std::string> account = {},
                         bool allow_live = false) {
    Config config;
    config.broker.broker_type = BrokerType::Ibkr;
    config.broker.gateway_address = address;
    config.account.id = std::move(account);
    config.account.allow_live = allow_live;
    return config;
}

inline IbkrHandle& ib(const BrokerSession& session) {
    // static_cast is unchecked, so this is only valid for sessions built from an Ibkr config,
    // which sim_config always sets.
    return static_cast<IbkrHandle&>(*session.handle);
}

// A session connected to a simulator of its own, its streamer started; disconnected at the end.
struct StartedSession {
    // The constructor throws rather than asserting, since gtest ASSERT macros cannot be used in a
    // constructor. sim is declared first, so it exists before its address is read.
    explicit StartedSession(TwsSimOptions options = {}) : sim(std::move(options)) {
        auto connected = connect(sim_config(sim.address()));
        if (!connected) throw std::runtime_error(connected.error().display());
        session.emplace(std::move(*connected));
        // start consumes the streamer; only its events receiver is kept.
        auto started = std::move(*session->streamer).start();
        if (!started) throw std::runtime_error(started.error().display());
        events.emplace(std::move(started->events));
    }
    // The destructor only disconnects; events keeps the receiver, which closes once the connector
    // threads end.
    ~StartedSession() {
        if (session) session->handle->disconnect();
    }
    StartedSession(const StartedSession&) = delete;
    StartedSession& operator=(const StartedSession&) = delete;

    IbkrHandle& handle() { return ib(*session); }

    TwsSimProcess sim;
    std::optional<BrokerSession> session;
    std::optional<Receiver<BrokerEvent>> events;
};

// A port nothing listens on: bound, then closed again.
inline int dead_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed sin_port asks the kernel for any free port, and getsockname reads back which one
    // it gave.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Reads events until `pred` accepts one; false when the channel closes or `limit` passes.
inline bool wait_event(Receiver<BrokerEvent>& events, std::chrono::milliseconds limit,
                       const std::function<bool(const BrokerEvent&)>& pred) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        // Polling in 50 ms slices keeps checking the deadline while the channel is quiet; a
        // timeout status simply loops.
        auto next = events.recv_for(50ms);
        if (auto* e = std::get_if<BrokerEvent>(&next)) {
            if (pred(*e)) return true;
        } else if (std::get<RecvStatus>(next) == RecvStatus::Closed) {
            return false;
        }
    }
    return false;
}

// Waits until every sender of the channel is gone; the time it took, or nothing after `limit`.
inline std::optional<std::chrono::milliseconds> wait_closed(Receiver<BrokerEvent>& events,
                                                            std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < start + limit) {
        auto next = events.recv_for(20ms);
        // Events that still arrive are discarded, and only a Closed status ends the wait. If the
        // channel closes 120 ms in, for example, the result is 120ms.
        if (std::holds_alternative<RecvStatus>(next) &&
            std::get<RecvStatus>(next) == RecvStatus::Closed) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
        }
    }
    return std::nullopt;
}

}  // namespace kestrel::ibkr::testing
