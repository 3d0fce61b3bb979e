#pragma once

#include <cstddef>
#include <span>

#include "tws/decode.hpp"

namespace tws::detail {

// decode() that also tells how many fields of the message were left unread: a layout that
// reads exactly leaves none. The reader thread reports leftovers; the tests demand none.
Result<Message> decode_counting(std::span<const char> payload, int server_version,
                                size_t& unread_fields);

}  // namespace tws::detail
