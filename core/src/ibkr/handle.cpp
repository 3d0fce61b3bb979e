#include "handle.hpp"

#include "kestrel/debug.hpp"

namespace kestrel::ibkr {

IbkrHandle::IbkrHandle(ClientRef client, std::string account_id, StopFlag shutdown)
    : shutdown_(std::move(shutdown)),
      client_(std::move(client)),
      account_id_(account_id),
      pnl_account_(std::move(account_id)) {}

Result<ClientRef> IbkrHandle::client() const {
    std::lock_guard lock(client_mutex_);
    if (!client_) return std::unexpected(Error::config("IBKR client disconnected"));
    return client_;
}

std::string IbkrHandle::account_id() const {
    std::shared_lock lock(account_mutex_);
    return account_id_;
}

Result<void> IbkrHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
    auto connected = client();
    if (!connected) return std::unexpected(connected.error());
    return quote_lines_.subscribe(symbols, *connected);
}

void IbkrHandle::renew_subscriptions() {
    auto connected = client();
    if (!connected) return;
    quote_lines_.renew(*connected);
    auto pnl = (*connected)->req_pnl(pnl_account_);
    if (!pnl) {
        warn_line("[ibkr] P&L not renewed: {}", pnl.error().text);
        return;
    }
    pnl_.replace(std::move(*pnl));
}

Result<void> IbkrHandle::switch_account(const std::string& account_id) {
    std::unique_lock lock(account_mutex_);
    account_id_ = account_id;
    return {};
}

void IbkrHandle::disconnect() {
    warn_line("[ibkr] disconnect: setting shutdown flag");
    shutdown_->store(true);
    ClientRef taken;
    {
        std::lock_guard lock(client_mutex_);
        taken = std::move(client_);
        client_.reset();
    }
    if (!taken) {
        warn_line("[ibkr] disconnect: client already gone");
    } else {
        // Cancelled one by one while the socket is still open, so TWS frees its market-data
        // lines.
        quote_lines_.close();
        // Closing the socket now, rather than when the last holder lets go of the client, ends
        // every subscription at once: a request in flight elsewhere gets its answer stream
        // closed instead of waiting for its time-out.
        taken->disconnect();
        warn_line("[ibkr] disconnect: client dropped, subscriptions will unblock");
    }
    stop_session_thread();
}

void IbkrHandle::own_session_thread(std::jthread thread) {
    std::lock_guard lock(session_mutex_);
    session_id_.store(thread.get_id());
    session_ = std::move(thread);
    // A disconnect that came first found nothing to stop.
    if (shutdown_->load()) session_.request_stop();
}

void IbkrHandle::stop_session_thread() {
    // The session thread ends the session itself when the connection ends: it cannot join
    // itself, and must not wait for the lock a joining disconnect holds.
    if (session_id_.load() == std::this_thread::get_id()) return;
    std::lock_guard lock(session_mutex_);
    session_.request_stop();
    if (session_.joinable()) session_.join();
}

}  // namespace kestrel::ibkr
