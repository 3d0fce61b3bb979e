#pragma once

// What both simulators do with their fault switches; each has its own `Fault` enum and a table
// of (fault, name) pairs, the names as the command line and the control channel spell them.

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel::sim {

template <typename Fault, std::size_t N>
using FaultNames = std::array<std::pair<Fault, std::string_view>, N>;

template <typename Fault, std::size_t N>
std::optional<Fault> fault_named(const FaultNames<Fault, N>& table, std::string_view name) {
    for (const auto& [fault, text] : table)
        if (text == name) return fault;
    return std::nullopt;
}

template <typename Fault, std::size_t N>
std::string_view name_of_fault(const FaultNames<Fault, N>& table, Fault fault) {
    for (const auto& [candidate, text] : table)
        if (candidate == fault) return text;
    return "unknown";
}

template <typename Fault, std::size_t N>
std::vector<Fault> faults_in(const FaultNames<Fault, N>& table) {
    std::vector<Fault> list;
    for (const auto& entry : table) list.push_back(entry.first);
    return list;
}

// The names of `faults`, by the simulator's own `fault_name`.
template <typename Fault>
std::vector<std::string_view> names_of_faults(const std::vector<Fault>& faults) {
    std::vector<std::string_view> names;
    for (Fault fault : faults) names.push_back(fault_name(fault));
    return names;
}

// The switches that are on. `fault_name` is the simulator's own, found with its `Fault`.
template <typename Fault>
class FaultSwitches {
  public:
    bool active(Fault fault) const { return active_.contains(fault); }
    void set(Fault fault) { active_.insert(fault); }
    void clear(Fault fault) { active_.erase(fault); }
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (Fault fault : active_) list.emplace_back(fault_name(fault));
        return list;
    }

  private:
    std::set<Fault> active_;
};

}  // namespace kestrel::sim
