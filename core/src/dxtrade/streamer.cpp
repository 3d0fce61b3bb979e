#include "streamer.hpp"

#include <system_error>
#include <thread>

#include "frames.hpp"
#include "messages.hpp"

namespace kestrel::dxtrade {

namespace {

constexpr auto kStreamReadTimeout = std::chrono::seconds(5);

// False when the receiver is gone.
bool send_frame(const std::string& text, const Sender<BrokerEvent>& events) {
    // The tracking id of later frames is ignored: the session keeps the one from connect.
    for (DxTradeMessage& message : parse_atmosphere_frame(text).messages) {
        for (BrokerEvent& event : into_broker_events(std::move(message))) {
            if (!events.send(std::move(event))) return false;
        }
    }
    return true;
}

}  // namespace

void run_push_reader(PushConnection& connection, const Sender<BrokerEvent>& events) {
    for (;;) {
        PushRead read = connection.read();
        bool keep_going = false;
        switch (read.kind) {
            case PushReadKind::TimedOut:
                keep_going = events.send(HeartbeatEvent{});
                break;
            case PushReadKind::Text:
                keep_going = send_frame(read.text, events);
                break;
            case PushReadKind::Ignored:
                keep_going = true;
                break;
            case PushReadKind::Closed:
            case PushReadKind::Failed:
                break;
        }
        if (!keep_going) break;
    }
    connection.close();
}

Result<StreamStart> DxTradeStreamer::start() && {
    connection_->set_read_timeout(kStreamReadTimeout);
    auto [sender, receiver] = make_channel<BrokerEvent>();
    try {
        std::thread([connection = std::move(connection_), sender = std::move(sender)] {
            run_push_reader(*connection, sender);
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(Error::io(e.what()));
    }
    return StreamStart{std::move(receiver)};
}

}  // namespace kestrel::dxtrade
