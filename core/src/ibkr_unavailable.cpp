#include "kestrel/ibkr.hpp"

namespace kestrel::ibkr {

// This build carries no TWS connector yet; choosing it reports so instead of failing silently.
Result<BrokerSession> connect(const Config&) {
    return std::unexpected(Error::config("IBKR connector is not available in this build"));
}

}  // namespace kestrel::ibkr
