// Bursts of push messages sent as fast as the client takes them, for throughput measurements:
// QUOTE messages of one quote each, or the account's whole ORDERS list, in the usual frame shape.
// The frames are built once per burst so that the simulator's own JSON work does not set the pace.

#include <fmt/format.h>

#include "atmosphere.hpp"
#include "platform.hpp"

namespace kestrel::sim::dxtrade {
namespace {

// Frames kept waiting in a connection's queue: enough that the writer never runs dry between two
// top-ups, few enough that a slow reader is not cut off for a full queue.
constexpr std::size_t kFloodQueueDepth = 512;
constexpr std::int64_t kMaxFloodCount = 100'000'000;
// Price steps prepared for a QUOTE burst, sent again in turn.
constexpr int kQuoteRounds = 64;

}  // namespace

HttpResponse Platform::start_flood(const HttpRequest& request) {
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    const bool valid = !body.is_discarded() && body.is_object() && body.contains("type") &&
                       body.contains("count") && body["type"].is_string() &&
                       body["count"].is_number_integer();
    const std::string type = valid ? body["type"].get<std::string>() : std::string{};
    const std::int64_t count = valid ? body["count"].get<std::int64_t>() : 0;
    if ((type != "QUOTE" && type != "ORDERS") || count < 1 || count > kMaxFloodCount) {
        return error_response(
            400, "INVALID_REQUEST",
            fmt::format(R"(expected {{"type": "QUOTE" or "ORDERS", "count": 1 to {}}})",
                        kMaxFloodCount));
    }
    int connections = 0;
    for (auto& [id, c] : connections_) {
        if (c.sink.expired()) continue;
        c.flood_frames = flood_frames(c, type);
        if (c.flood_frames.empty()) continue;
        c.flood_next = 0;
        c.flood_left = count;
        ++connections;
    }
    if (connections > 0 && !flood_pending_) flood_step();
    return json_response(200, wire::dump(wire::Json{{"connections", connections}}));
}

std::vector<std::string> Platform::flood_frames(const Connection& c, const std::string& type) {
    const Session& session = sessions_[c.session_id];
    auto frame = [&](std::string_view account, const wire::Json& body) {
        const std::string account_json = account.empty() ? "" : wire::dump(wire::Json(account));
        return atmosphere::frame(atmosphere::envelope(type, account_json, wire::dump(body)),
                                 c.track_size);
    };
    std::vector<std::string> frames;
    if (type == "ORDERS") {
        wire::Json orders = wire::Json::array();
        for (const auto* o : ledger_.orders_of(session.current_account))
            orders.push_back(wire::order(*o, *market_.find(o->symbol)));
        frames.push_back(frame(session.current_account, orders));
        return frames;
    }
    for (int round = 0; round < kQuoteRounds && !session.subscriptions.empty(); ++round) {
        market_.step(now_ms());
        for (const auto& symbol : session.subscriptions) {
            if (const auto* s = market_.find(symbol))
                frames.push_back(
                    frame("", wire::Json::array({wire::quote(*s, market_.quote(symbol))})));
        }
    }
    return frames;
}

void Platform::flood_step() {
    bool unfinished = false;
    for (auto& [id, c] : connections_) {
        auto sink = c.sink.lock();
        if (!sink) c.flood_left = 0;
        for (; c.flood_left > 0 && sink->queued() < kFloodQueueDepth; --c.flood_left) {
            sink->send_text(c.flood_frames[c.flood_next]);
            c.flood_next = (c.flood_next + 1) % c.flood_frames.size();
        }
        unfinished = unfinished || c.flood_left > 0;
    }
    flood_pending_ = unfinished;
    if (!unfinished) return;
    // Straight back: the writers run in between, and a pause would leave a fast reader idle.
    scheduler_.after(std::chrono::milliseconds(0), [this] { flood_step(); });
}

}  // namespace kestrel::sim::dxtrade
