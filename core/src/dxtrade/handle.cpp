/*
 * Builds the session handle from its parts and sends every API call through api_send. That call
 * attaches a header set rebuilt per request from a locked snapshot of the cookie jar. It turns
 * redirects off, so a redirect, 401 or 403 marks the shared session end.
 */
#include "handle.hpp"

#include "header_sets.hpp"

namespace kestrel::dxtrade {

DxTradeHandle::DxTradeHandle(HandleParts parts)
    : base_url_(std::move(parts.base_url)),
      csrf_token_(std::move(parts.csrf_token)),
      tracking_id_(std::move(parts.tracking_id)),
      default_stock_route_(std::move(parts.default_stock_route)),
      http_client_(std::move(parts.http_client)),
      account_(std::move(parts.account)),
      session_end_(std::move(parts.session_end)),
      cookies_(std::move(parts.cookies)),
      push_thread_(std::move(parts.push_thread)) {}

void DxTradeHandle::disconnect() {
    // Aborting first makes requests in flight end at curl's next progress check and makes later
    // sends fail at once.
    http_client_->abort();
    push_thread_->stop();
}

HeaderList DxTradeHandle::auth_headers() const {
    std::string cookie;
    {
        std::lock_guard lock(cookie_mutex_);
        cookie = cookies_.to_header_string();
    }
    return api_headers(base_url_, csrf_token_, tracking_id_, cookie);
}

std::optional<std::string> DxTradeHandle::account_id() const { return account_->id(); }

HttpResult DxTradeHandle::api_send(Method method, const std::string& url,
                                   const std::optional<std::string>& body, SendOptions options) {
    options.follow_redirects = false;
    HttpResult result = http_client_->send(method, url, auth_headers(), body, options);
    // Only a refused session marks the end; transport errors and other failing statuses leave the
    // session open.
    if (!result && result.error().session_refused) session_end_->mark();
    return result;
}

}  // namespace kestrel::dxtrade
