/*
 * Debug output for the library. A debug switch is read once from the environment. One process-wide
 * sink writes diagnostic lines under a mutex, to a redirected writer or else to stderr. Helpers
 * render text and optionals for those lines, and escaping makes each write exactly one output
 * line.
 */
#include "kestrel/debug.hpp"

#include <cstdio>
#include <cstdlib>

#include "kestrel/types.hpp"
#include "utf8.hpp"

namespace kestrel {

bool debug_enabled() {
    // The variable is read only on the first call, so setting or clearing it later has no effect;
    // any value, even an empty one, turns debugging on.
    static const bool enabled = std::getenv("KESTREL_DEBUG") != nullptr;
    return enabled;
}

void DiagnosticSink::redirect(DiagnosticWriter writer) {
    const std::lock_guard lock(mutex_);
    writer_ = std::move(writer);
}

void DiagnosticSink::write(std::string_view text) {
    // Escaping runs before the lock is taken, and embedded newlines become "\n", so the newline
    // added here is the line's only real one.
    std::string line = escape_controls(text);
    line.push_back('\n');
    const std::lock_guard lock(mutex_);
    if (writer_) {
        writer_(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

DiagnosticSink& diagnostic_sink() {
    static DiagnosticSink sink;
    return sink;
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            out.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x80) {
            out += fmt::format("\\x{:02x}", byte);
        } else if (const auto c = decode_utf8_at(text, i); !c) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            if (c->code < 0xa0) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c->code));
            } else {
                out.append(text.substr(i, c->length));
            }
            i += c->length;
            continue;
        }
        ++i;
    }
    return out;
}

// Only quotes and backslashes are escaped, so a"b gives "a\"b"; control bytes stay raw here for
// the sink to escape.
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
