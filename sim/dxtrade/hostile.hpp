#pragma once

#include <string>

namespace kestrel::sim::dxtrade {

// The JSON text with hostile endings on every display text in it (account codes, descriptions,
// names, client order ids, currencies and, in HTTP answers, messages and statuses): a window-title
// change to "PWNED", a screen clear and a switch off the alternate screen, then, in HTTP answers,
// bytes that are not UTF-8, sent raw as a broken platform would, and in pushes an 8-bit CSI.
// Text that is not JSON is returned unchanged.
std::string with_hostile_texts(const std::string& json, bool http_answer);

}  // namespace kestrel::sim::dxtrade
