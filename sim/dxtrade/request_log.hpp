#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "http_message.hpp"

namespace kestrel::sim {

// Every request the platform receives (the simulator's own /__sim/ requests excepted), kept in
// memory for GET /__sim/requests and optionally appended to a file, one JSON object per line.
class RequestLog {
  public:
    // Opens (truncates) the file; returns false when it cannot be written.
    bool open_file(const std::string& path);
    void record(const HttpRequest& request);
    // The whole log as one JSON array.
    std::string to_json_array() const;
    void clear() { entries_.clear(); }

  private:
    std::vector<std::string> entries_;  // one compact JSON object each
    std::optional<std::ofstream> file_;
};

}  // namespace kestrel::sim
