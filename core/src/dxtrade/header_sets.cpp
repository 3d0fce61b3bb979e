/*
 * Builds the fixed header lists the session sends, each in wire order. There is a browser
 * navigation set for the login page, an XHR set for login and account switch, the API set for
 * every session call and a short set for user settings. The client-hint headers and the
 * same-origin tail ending in Cookie are appended by shared helpers. The order within each list
 * therefore follows where each helper is called.
 */
#include "header_sets.hpp"

#include <algorithm>

namespace kestrel::dxtrade {

namespace {

constexpr const char* kJson = "application/json; charset=UTF-8";
constexpr const char* kLanguage = "en-US,en;q=0.9";
constexpr const char* kEncodings = "gzip, deflate, br, zstd";
constexpr const char* kClientHints =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
constexpr const char* kPlatform = R"("Linux")";

void add_client_hints(HeaderList& h) {
    h.emplace_back("Sec-CH-UA", kClientHints);
    h.emplace_back("Sec-CH-UA-Mobile", "?0");
    h.emplace_back("Sec-CH-UA-Platform", kPlatform);
}

void add_same_origin_tail(HeaderList& h, const std::string& base_url, const std::string& cookie) {
    h.emplace_back("Sec-Fetch-Dest", "empty");
    h.emplace_back("Sec-Fetch-Mode", "cors");
    h.emplace_back("Sec-Fetch-Site", "same-origin");
    h.emplace_back("Origin", base_url);
    h.emplace_back("Referer", base_url + "/");
    h.emplace_back("Cookie", cookie);
}

}  // namespace

bool header_safe(std::string_view value) {
    // Rejects every byte below 0x20, tab included, and DEL. The unsigned cast keeps bytes from
    // 0x80 up, as in UTF-8 text, from reading as negative and being rejected.
    return std::none_of(value.begin(), value.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

HeaderList navigation_headers() {
    HeaderList h{
        {"Accept",
         "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/"
         "apng,*/*;q=0.8"},
        {"Accept-Language", kLanguage},
        {"Accept-Encoding", kEncodings},
    };
    add_client_hints(h);
    h.emplace_back("Sec-Fetch-Dest", "document");
    h.emplace_back("Sec-Fetch-Mode", "navigate");
    h.emplace_back("Sec-Fetch-Site", "none");
    h.emplace_back("Sec-Fetch-User", "?1");
    h.emplace_back("Upgrade-Insecure-Requests", "1");
    return h;
}

HeaderList xhr_headers(const std::string& base_url, const std::optional<std::string>& csrf,
                       const std::string& cookie) {
    HeaderList h{
        {"Content-Type", kJson},
        {"Accept", "*/*"},
        {"Accept-Language", kLanguage},
        {"Accept-Encoding", kEncodings},
        {"X-Requested-With", "XMLHttpRequest"},
    };
    // An absent token leaves the header out entirely; a present but empty token is still sent, as
    // an empty value.
    if (csrf) h.emplace_back("X-CSRF-Token", *csrf);
    add_client_hints(h);
    add_same_origin_tail(h, base_url, cookie);
    return h;
}

HeaderList api_headers(const std::string& base_url, const std::string& csrf,
                       const std::string& tracking_id, const std::string& cookie) {
    HeaderList h{
        {"Content-Type", kJson},
        {"Accept", "*/*"},
        {"Accept-Language", kLanguage},
        {"Accept-Encoding", kEncodings},
        {"X-Requested-With", "XMLHttpRequest"},
        {"X-CSRF-Token", csrf},
        {"X-Atmosphere-tracking-id", tracking_id},
    };
    add_client_hints(h);
    add_same_origin_tail(h, base_url, cookie);
    return h;
}

HeaderList user_settings_headers(const std::string& csrf, const std::string& cookie) {
    // This set carries no Accept header, so build_slist in the HTTP client adds an empty Accept
    // line to keep curl's default out.
    return {{"Content-Type", kJson}, {"X-CSRF-Token", csrf}, {"Cookie", cookie}};
}

}  // namespace kestrel::dxtrade
