/*
 * Keeps journal status per writer slot under one mutex. Each writer takes a slot from open_slot
 * and reports its waiting and lost row counts and its latest failure. problem merges all slots
 * into one status text, or returns none when no slot is stored.
 */
#include "kestrel/journal/health.hpp"

#include <fmt/format.h>

namespace kestrel::journal {

std::uint64_t JournalHealth::open_slot() {
    std::lock_guard lock(mutex_);
    return next_slot_++;
}

void JournalHealth::report(std::uint64_t slot, std::size_t waiting, std::size_t lost,
                           std::string failure) {
    std::lock_guard lock(mutex_);
    // An all-clear report removes the slot, so problem no longer sees anything from it.
    if (waiting == 0 && lost == 0 && failure.empty()) {
        slots_.erase(slot);
    } else {
        slots_[slot] = Slot{waiting, lost, std::move(failure)};
    }
}

std::optional<std::string> JournalHealth::problem() const {
    std::lock_guard lock(mutex_);
    if (slots_.empty()) return std::nullopt;
    std::size_t waiting = 0;
    std::size_t lost = 0;
    std::string failure;
    for (const auto& [id, slot] : slots_) {
        waiting += slot.waiting;
        lost += slot.lost;
        // When several slots carry a failure, the one met last in iteration order is shown.
        if (!slot.failure.empty()) failure = slot.failure;
    }
    std::string text =
        fmt::format("Journal error: {}", failure.empty() ? "rows not written" : failure);
    if (waiting > 0) text += fmt::format(" ({} rows waiting)", waiting);
    if (lost > 0) text += fmt::format(" ({} rows lost)", lost);
    return text;
}

}  // namespace kestrel::journal
