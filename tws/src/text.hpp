#pragma once

#include <string>
#include <string_view>

namespace tws::detail {

// Peer text made safe for a diagnostic line: control bytes escaped, long text cut.
std::string printable(std::string_view text, size_t limit = 120);

}  // namespace tws::detail
