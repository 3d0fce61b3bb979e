#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrel::sim {

// Every request a simulator receives (its own control requests excepted), as a JSON object, kept
// in memory for the control channel and optionally appended to a file, one object per line, each
// line written whole.
class RequestLog {
  public:
    RequestLog() = default;
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;
    ~RequestLog();

    // Opens (truncates) the file; returns false when it cannot be written.
    bool open_file(const std::string& path);
    void record(const nlohmann::ordered_json& entry);
    // The whole log as one JSON array.
    std::string to_json_array() const;
    void clear() { entries_.clear(); }

  private:
    std::vector<std::string> entries_;
    int fd_ = -1;
};

}  // namespace kestrel::sim
