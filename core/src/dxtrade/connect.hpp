#pragma once

#include <string>

#include "kestrel/broker.hpp"
#include "kestrel/config.hpp"

namespace kestrel::dxtrade {

// `connect` with the login pair given by the caller instead of read from the secret store.
Result<BrokerSession> connect_with_login(const Config& config, const std::string& username,
                                         const std::string& password);

}  // namespace kestrel::dxtrade
