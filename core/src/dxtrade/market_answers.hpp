#pragma once

#include <string>
#include <vector>

#include "kestrel/error.hpp"
#include "kestrel/types.hpp"

namespace kestrel::dxtrade {

// The answer of "/api/suggest": the "suggests" list (empty when absent or null). Anything else is
// an Io error "Failed to read JSON: …".
Result<std::vector<SymbolSuggest>> read_suggestions(const std::string& body);

// The answer of "/api/instruments/info": one instrument object, or the same Io error.
Result<Instrument> read_instrument_info(const std::string& body);

}  // namespace kestrel::dxtrade
