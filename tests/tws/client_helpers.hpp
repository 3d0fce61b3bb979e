#pragma once

// What the client tests share: the client's log lines collected for them to look for, and a
// look into what a read returned.

#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tws/client.hpp"

namespace tws::testing {

struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;

    LogSink sink() {
        return [this](LogLevel, std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
    }
    bool has(std::string_view text) {
        std::lock_guard lock(mutex);
        for (const auto& l : lines) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

inline Contract smart_stock(std::string symbol, std::string currency = "USD") {
    Contract c;
    c.symbol = std::move(symbol);
    c.sec_type = "STK";
    c.exchange = "SMART";
    c.currency = std::move(currency);
    return c;
}

template <class T, class R>
const T* as(const R& read) {
    return std::get_if<T>(&read);
}

}  // namespace tws::testing
