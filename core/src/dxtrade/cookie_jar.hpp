#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::dxtrade {

struct HttpResponse;

// The session cookies: name to value, no attributes. A later cookie replaces an earlier one.
class CookieJar {
  public:
    // Records every Set-Cookie of the response (successful or error answer), in order.
    void merge_from_response(const HttpResponse& response);
    void merge_set_cookies(const std::vector<std::string>& set_cookie_values);
    // "name=value; name2=value2"; empty for an empty jar.
    std::string to_header_string() const;
    bool empty() const { return cookies_.empty(); }

  private:
    std::map<std::string, std::string> cookies_;
};

}  // namespace kestrel::dxtrade
