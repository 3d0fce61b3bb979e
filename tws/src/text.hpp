#pragma once

#include <string>
#include <string_view>

namespace tws::detail {

// Peer text made safe for a diagnostic line: control bytes escaped, long text cut.
std::string printable(std::string_view text, size_t limit = 120);

// TWS writes non-ASCII characters of some texts as \uXXXX (UTF-16 code units, surrogate pairs
// for characters beyond the first plane); this gives the UTF-8 text. An escape that is not
// four hex digits, or a surrogate without its pair, is kept as it stands.
std::string unescape_unicode(std::string_view text);

// Notice texts are kept and logged up to this many bytes: a peer may send megabytes.
inline constexpr size_t kNoticeTextLimit = 4096;
// `text` cut to kNoticeTextLimit bytes on a character boundary, "…" added when cut.
std::string capped_notice_text(std::string_view text);

}  // namespace tws::detail
