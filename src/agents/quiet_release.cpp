/*
 * Holds at most one pending release: each large request moves its due time a quiet period later,
 * wait bounds the accept's timeout, and take_due fires once, then clears.
 */
#include "agents/quiet_release.hpp"

#include <algorithm>

namespace agents {

void QuietRelease::served(std::size_t received, Instant now) {
    if (received > large_request) due_ = now + quiet_;
}

std::optional<std::chrono::milliseconds> QuietRelease::wait(Instant now) const {
    if (!due_) return std::nullopt;
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(*due_ - now), std::chrono::milliseconds::zero());
}

bool QuietRelease::take_due(Instant now) {
    if (!due_ || now < *due_) return false;
    due_.reset();
    return true;
}

}  // namespace agents
