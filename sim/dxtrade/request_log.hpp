#pragma once

#include <string>
#include <vector>

#include "http_message.hpp"

namespace kestrel::sim {

// Every request the platform receives (the simulator's own /__sim/ requests excepted), kept in
// memory for GET /__sim/requests and optionally appended to a file, one JSON object per line.
class RequestLog {
  public:
    RequestLog() = default;
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;
    ~RequestLog();

    // Opens (truncates) the file; returns false when it cannot be written.
    bool open_file(const std::string& path);
    void record(const HttpRequest& request);
    // The whole log as one JSON array.
    std::string to_json_array() const;
    void clear() { entries_.clear(); }

  private:
    std::vector<std::string> entries_;  // one compact JSON object each
    int fd_ = -1;                       // the log file, when there is one
};

}  // namespace kestrel::sim
