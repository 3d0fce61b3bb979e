#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kestrel::journal {

// What the journal threads of one program report to its main loop: rows they hold because
// writing them failed, and why. Each journal thread reports into its own slot, so a journal that
// recovers does not hide one that still fails.
class JournalHealth {
  public:
    // A new slot for one journal thread.
    std::uint64_t open_slot();
    // The state of one journal thread: rows it holds, rows it had to give up, the last failure
    // (empty once a write succeeds). A slot with nothing to say is removed.
    void report(std::uint64_t slot, std::size_t waiting, std::size_t lost, std::string failure);

    // "Journal error: {failure} ({n} rows waiting)" while any journal holds rows or cannot
    // write; nothing when every journal is fine.
    std::optional<std::string> problem() const;

  private:
    struct Slot {
        std::size_t waiting = 0;
        std::size_t lost = 0;
        std::string failure;
    };
    mutable std::mutex mutex_;
    std::uint64_t next_slot_ = 0;
    std::map<std::uint64_t, Slot> slots_;
};

}  // namespace kestrel::journal
