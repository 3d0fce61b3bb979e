/*
 * Classifies TWS error and notice codes through one constant table, and pairs each broken
 * data-farm code with the notice that ends its outage. Both lookups scan linearly; a code in
 * neither table gives Other or 0.
 */
#include "tws_codes.hpp"

#include <array>
#include <utility>

namespace kestrel::ibkr {

namespace {

// Several numbers share one meaning. The scan returns the first match, so a number listed twice
// would only ever yield its first entry.
constexpr std::array<std::pair<int, TwsCode>, 18> kCodes{{
    {100, TwsCode::PacingLimit},
    {103, TwsCode::DuplicateOrderId},
    {202, TwsCode::OrderCancelled},
    {326, TwsCode::ClientIdInUse},
    {1300, TwsCode::FeedBroken},
    {2103, TwsCode::FeedBroken},
    {2104, TwsCode::FeedBack},
    {2105, TwsCode::FeedBroken},
    {2106, TwsCode::FeedBack},
    {2107, TwsCode::FeedChatter},
    {2108, TwsCode::FeedChatter},
    {2110, TwsCode::FeedBroken},
    {2119, TwsCode::FeedChatter},
    {2157, TwsCode::FeedBroken},
    {2158, TwsCode::FeedBack},
    {10147, TwsCode::AlreadyGone},
    {10148, TwsCode::AlreadyFilled},
    {10197, TwsCode::CompetingSession},
}};

// Broken farm -> the notice of its return.
constexpr std::array<std::pair<int, int>, 3> kFeedBack{{{2103, 2104}, {2105, 2106}, {2157, 2158}}};

}  // namespace

TwsCode tws_code(int code) {
    for (const auto& [number, meaning] : kCodes)
        if (number == code) return meaning;
    return TwsCode::Other;
}

int feed_back_code(int broken) {
    for (const auto& [down, up] : kFeedBack)
        if (down == broken) return up;
    // 2110 and 1300 are FeedBroken but have no pair here, so they give 0.
    return 0;
}

}  // namespace kestrel::ibkr
