#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace agents {

// A connection that brought more than this leaves behind, once its body and what was built of it
// are dropped, freed memory that the allocator would keep for good.
inline constexpr std::size_t large_request = 1'048'576;
// How long the hook server goes without another large request before it gives that memory back.
// A run of tool calls posts well within it, so the run reuses the pages instead of faulting them in
// again, zero filled, for every body; an agent that stops to think or wait for the user lets it
// pass, and a single large body is given back a second after it came.
inline constexpr std::chrono::milliseconds quiet_before_release{1000};

// When the hook server gives freed memory back: once it has gone quiet after a large request.
class QuietRelease {
public:
    using Instant = std::chrono::steady_clock::time_point;

    explicit QuietRelease(std::chrono::milliseconds quiet) : quiet_(quiet) {}

    // A connection that brought `received` bytes ended at `now`; a large one pushes the release back.
    void served(std::size_t received, Instant now);
    // How long the next accept may wait before the release is due; none while none is pending.
    std::optional<std::chrono::milliseconds> wait(Instant now) const;
    // Whether the release is due at `now`; once it has answered true, none is pending.
    bool take_due(Instant now);
    bool pending() const { return due_.has_value(); }

private:
    std::chrono::milliseconds quiet_;
    std::optional<Instant> due_;
};

}  // namespace agents
