/*
 * Fakes the monitor list and the display-configuration query. buffer_sizes() reports how many
 * paths and modes the configured targets need, query() hands back one path per target under a
 * fixed adapter, and target_name() resolves those paths back to the targets' device paths and
 * names. Tests script failures through sizes_code and query_codes, and read sizes_calls and
 * query_calls to see how often the code asked.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/displays.hpp"

namespace fakes {

// Monitors and the display configuration's paths as the test lays them out.
class FakeDisplays final : public platform::Displays {
public:
    struct Target {
        std::u16string device_path;
        std::optional<std::u16string> name;  // none: the target-name request fails
    };

    std::vector<platform::Monitor> list;
    std::vector<Target> targets;  // one active path each, in order
    std::uint32_t sizes_code = platform::config_ok;
    // Codes the next queries answer, one each; after them a query succeeds.
    mutable std::deque<std::uint32_t> query_codes;
    mutable int sizes_calls = 0;
    mutable int query_calls = 0;

    std::vector<platform::Monitor> monitors() const override { return list; }

    platform::ConfigSizes buffer_sizes() const override {
        ++sizes_calls;
        if (sizes_code != platform::config_ok) return {sizes_code, 0, 0};
        // Two modes per target, so three targets ask for 3 paths and 6 modes.
        return {platform::config_ok, count(), 2 * count()};
    }

    platform::ConfigQuery query(std::uint32_t paths, std::uint32_t modes) const override {
        ++query_calls;
        if (!query_codes.empty()) {
            const auto code = query_codes.front();
            query_codes.pop_front();
            // A scripted config_ok is used up but falls through to the normal answer.
            if (code != platform::config_ok) return {code, {}};
        }
        // With two targets, query(2, 3) answers config_buffer_too_small.
        if (paths < count() || modes < 2 * count()) return {platform::config_buffer_too_small, {}};
        platform::ConfigQuery answer;
        for (std::uint32_t i = 0; i < count(); ++i) answer.paths.push_back({adapter, i});
        return answer;
    }

    std::optional<platform::TargetName> target_name(const platform::ConfigPath& path) const override {
        if (path.adapter != adapter || path.target >= count() || !targets[path.target].name) return std::nullopt;
        return platform::TargetName{targets[path.target].device_path, *targets[path.target].name};
    }

private:
    static constexpr std::uint64_t adapter = 7;
    std::uint32_t count() const { return static_cast<std::uint32_t>(targets.size()); }
};

}  // namespace fakes
