#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>

namespace kestrel {

// Whether "KESTREL_DEBUG" is set (any value, the empty one included); read once and cached.
bool debug_enabled();

// One diagnostic line on stderr when debugging is on; the line gets its newline here.
template <typename... Args>
void debug_line(fmt::format_string<Args...> format, Args&&... args) {
    if (!debug_enabled()) return;
    std::string line = fmt::format(format, std::forward<Args>(args)...);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// A line on stderr whether or not debugging is on (warnings).
template <typename... Args>
void warn_line(fmt::format_string<Args...> format, Args&&... args) {
    std::string line = fmt::format(format, std::forward<Args>(args)...);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Debug form of values inside diagnostic lines: Some(..)/None, quoted texts, shortest floats.
std::string debug_text(const std::string& s);
std::string debug_opt_text(const std::optional<std::string>& v);
std::string debug_opt_number(const std::optional<double>& v);

}  // namespace kestrel
