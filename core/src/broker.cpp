/*
 * Gives each BrokerHandle method here a body that does no broker work: subscribing and requesting
 * order history succeed, positions and orders come back as empty lists, the three short-locate
 * calls are refused, and disconnect returns at once.
 */
#include "kestrel/broker.hpp"

namespace kestrel {

namespace {
// Each short-locate refusal builds this same HTTP-kind error, so callers see one message whichever
// of the three calls they made.
Error short_locate_unsupported() { return Error::http("Short locate not supported"); }
}  // namespace

Result<void> BrokerHandle::subscribe_quotes(const std::vector<std::string>&) { return {}; }
Result<std::vector<Position>> BrokerHandle::get_positions() { return std::vector<Position>{}; }
Result<std::vector<SharedOrder>> BrokerHandle::get_orders() { return std::vector<SharedOrder>{}; }
Result<void> BrokerHandle::request_order_history(int64_t, int64_t) { return {}; }
Result<void> BrokerHandle::request_short_locate(const std::string&, int64_t) {
    return std::unexpected(short_locate_unsupported());
}
Result<void> BrokerHandle::accept_short_locate(const std::string&) {
    return std::unexpected(short_locate_unsupported());
}
Result<void> BrokerHandle::decline_short_locate(const std::string&) {
    return std::unexpected(short_locate_unsupported());
}
void BrokerHandle::disconnect() {}

}  // namespace kestrel
