/*
 * Records each received request as one compact JSON line with its method, target, headers and
 * body. Every line is kept in memory, and once open_file succeeds it is also appended to a file.
 * to_json_array joins the stored lines into a single array without parsing them again.
 */
#include "request_log.hpp"

#include <nlohmann/json.hpp>

namespace kestrel::sim {

bool RequestLog::open_file(const std::string& path) {
    // Any existing file is truncated; if the stream fails to open it is discarded, so record keeps
    // logging to memory only.
    file_.emplace(path, std::ios::out | std::ios::trunc);
    if (!*file_) {
        file_.reset();
        return false;
    }
    return true;
}

void RequestLog::record(const HttpRequest& request) {
    nlohmann::ordered_json headers = nlohmann::ordered_json::array();
    // Headers become an array of [name, value] pairs, so repeated names and their order survive.
    for (const auto& [name, value] : request.headers) headers.push_back({name, value});
    nlohmann::ordered_json entry{{"method", request.method},
                                 {"target", request.target},
                                 {"headers", std::move(headers)},
                                 {"body", request.body}};
    // Bodies are whatever the client sent; invalid UTF-8 must not stop the log.
    std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (file_) {
        *file_ << line << '\n';
        // Each line is flushed as it is written, so a reader of the file sees every request as
        // soon as it is recorded.
        file_->flush();
    }
    entries_.push_back(std::move(line));
}

std::string RequestLog::to_json_array() const {
    std::string out = "[";
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (i > 0) out += ',';
        out += entries_[i];
    }
    out += ']';
    return out;
}

}  // namespace kestrel::sim
