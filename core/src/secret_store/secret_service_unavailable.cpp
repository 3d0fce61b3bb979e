// Built when libsecret was not found: choosing the Secret Service gives a clear error instead.
#include <string>

#include "secret_store/backends.hpp"

namespace kestrel::secret_store::secret_service {

namespace {

std::unexpected<std::string> unavailable() {
    return std::unexpected(std::string(
        "this build has no Secret Service support (libsecret-1 was missing when it was built)"));
}

}  // namespace

Secret read(std::string_view, std::string_view) { return unavailable(); }
Outcome write(std::string_view, std::string_view, const std::string&) { return unavailable(); }
Outcome remove(std::string_view, std::string_view) { return unavailable(); }

}  // namespace kestrel::secret_store::secret_service
