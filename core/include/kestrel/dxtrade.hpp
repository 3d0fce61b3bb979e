#pragma once

#include "kestrel/broker.hpp"
#include "kestrel/config.hpp"

namespace kestrel::dxtrade {

// Logs in with the credentials of the secret store and builds the session's first state.
Result<BrokerSession> connect(const Config& config);

}  // namespace kestrel::dxtrade
