#include "kestrel/debug.hpp"

#include <cstdlib>

#include "kestrel/types.hpp"

namespace kestrel {

bool debug_enabled() {
    static const bool enabled = std::getenv("KESTREL_DEBUG") != nullptr;
    return enabled;
}

std::string debug_text(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string debug_opt_text(const std::optional<std::string>& v) {
    return v ? "Some(" + debug_text(*v) + ")" : "None";
}

std::string debug_opt_number(const std::optional<double>& v) {
    return v ? "Some(" + float_text(*v) + ")" : "None";
}

}  // namespace kestrel
