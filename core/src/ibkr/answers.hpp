#pragma once

// Reading one request's answers to their end, with a bound on the wait: nothing the connector
// asks TWS may wait forever.

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <variant>

#include "tws/subscription.hpp"

namespace kestrel::ibkr {

// How long any single request may wait for the rest of its answer.
inline constexpr std::chrono::seconds kAnswerTimeout{10};

enum class AnswerEnd { End, Closed, Failed, TimedOut };

struct AnswerOutcome {
    AnswerEnd end = AnswerEnd::End;
    std::string error;  // TWS's text when Failed, a text of ours when TimedOut
    int code = 0;       // TWS's error code when Failed
};

// Hands each item to `on_item` until the end marker, the subscription's end, an error notice for
// the request, or the time-out. `on_item` returns false to stop early (reported as End).
template <class T, class OnItem>
AnswerOutcome read_answers(tws::Subscription<T>& answers, OnItem&& on_item,
                           std::chrono::milliseconds timeout = kAnswerTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return {AnswerEnd::TimedOut,
                    fmt::format("no answer from TWS within {:g} s",
                                static_cast<double>(timeout.count()) / 1000),
                    0};
        }
        auto read = answers.next_for(left);
        if (auto* item = std::get_if<T>(&read)) {
            if (!on_item(*item)) return {AnswerEnd::End, {}, 0};
        } else if (std::holds_alternative<tws::End>(read)) {
            return {AnswerEnd::End, {}, 0};
        } else if (auto* notice = std::get_if<tws::Notice>(&read)) {
            return {AnswerEnd::Failed, notice->text, notice->code};
        } else if (std::holds_alternative<tws::Closed>(read)) {
            return {AnswerEnd::Closed, {}, 0};
        }
        // Empty: the time-out is checked at the top.
    }
}

}  // namespace kestrel::ibkr
