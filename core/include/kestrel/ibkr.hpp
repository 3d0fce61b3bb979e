/*
 * Declares connect, which turns a Config into a BrokerSession or an Error.
 */
#pragma once

#include "kestrel/broker.hpp"
#include "kestrel/config.hpp"

namespace kestrel::ibkr {

Result<BrokerSession> connect(const Config& config);

}  // namespace kestrel::ibkr
