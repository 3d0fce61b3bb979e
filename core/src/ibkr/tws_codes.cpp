#include "tws_codes.hpp"

#include <array>
#include <utility>

namespace kestrel::ibkr {

namespace {

constexpr std::array<std::pair<int, TwsCode>, 6> kCodes{{
    {100, TwsCode::PacingLimit},
    {103, TwsCode::DuplicateOrderId},
    {202, TwsCode::OrderCancelled},
    {326, TwsCode::ClientIdInUse},
    {10147, TwsCode::AlreadyGone},
    {10148, TwsCode::AlreadyFilled},
}};

}  // namespace

TwsCode tws_code(int code) {
    for (const auto& [number, meaning] : kCodes)
        if (number == code) return meaning;
    return TwsCode::Other;
}

}  // namespace kestrel::ibkr
