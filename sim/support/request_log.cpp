#include "request_log.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace kestrel::sim {

RequestLog::~RequestLog() {
    if (fd_ >= 0) ::close(fd_);
}

bool RequestLog::open_file(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    return fd_ >= 0;
}

void RequestLog::record(const nlohmann::ordered_json& entry) {
    // Fields are whatever the client sent; invalid UTF-8 must not stop the log.
    std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line.push_back('\n');
    // One write per entry, so a test tailing the file never meets half a line it could act on.
    std::size_t written = 0;
    while (fd_ >= 0 && written < line.size()) {
        ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    line.pop_back();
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
