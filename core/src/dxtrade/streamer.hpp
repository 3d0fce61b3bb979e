#pragma once

#include <memory>

#include "kestrel/broker.hpp"
#include "push_connection.hpp"

namespace kestrel::dxtrade {

// Owns the open push connection until `start` hands it to the reader thread.
class DxTradeStreamer final : public BrokerStreamer {
  public:
    explicit DxTradeStreamer(std::unique_ptr<PushConnection> connection)
        : connection_(std::move(connection)) {}

    // Starts the detached reader: every frame becomes events, five quiet seconds become a
    // Heartbeat; it ends (closing the connection) when the connection ends or nobody listens.
    Result<StreamStart> start() && override;

  private:
    std::unique_ptr<PushConnection> connection_;
};

// The reader loop itself, run on the calling thread until it ends.
void run_push_reader(PushConnection& connection, const Sender<BrokerEvent>& events);

}  // namespace kestrel::dxtrade
