#pragma once

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// Whether "KESTREL_DEBUG" is set (any value, the empty one included); read once and cached.
bool debug_enabled();

// Receives one finished diagnostic line: control characters escaped, ending in "\n".
using DiagnosticWriter = std::function<void(std::string_view line)>;

// Where every diagnostic line of the process goes: standard error, until a program that draws on
// the terminal standard error shows sends them elsewhere (a log file, or nowhere).
class DiagnosticSink {
  public:
    // An empty writer sends lines to standard error again.
    void redirect(DiagnosticWriter writer);
    // Escapes `text`, appends the newline and hands the line on; lines never interleave.
    void write(std::string_view text);

  private:
    std::mutex mutex_;
    DiagnosticWriter writer_;
};

// The process-wide sink.
DiagnosticSink& diagnostic_sink();

// One diagnostic line when debugging is on; the line gets its newline here.
template <typename... Args>
void debug_line(fmt::format_string<Args...> format, Args&&... args) {
    if (!debug_enabled()) return;
    diagnostic_sink().write(fmt::format(format, std::forward<Args>(args)...));
}

// A diagnostic line whether or not debugging is on (warnings).
template <typename... Args>
void warn_line(fmt::format_string<Args...> format, Args&&... args) {
    diagnostic_sink().write(fmt::format(format, std::forward<Args>(args)...));
}

// `text` with every control character written out: \n, \r, \t and \\xNN for the other C0 bytes
// and DEL, \\u{NN} for C1 characters, \\xNN for each byte that is not UTF-8. A peer's text can
// then neither break a line nor drive the terminal it is shown on. Escaping twice changes nothing.
std::string escape_controls(std::string_view text);

// Debug form of values inside diagnostic lines: Some(..)/None, quoted texts, shortest floats.
std::string debug_text(const std::string& s);
std::string debug_opt_text(const std::optional<std::string>& v);
std::string debug_opt_number(const std::optional<double>& v);

}  // namespace kestrel
