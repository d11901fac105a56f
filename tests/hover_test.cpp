#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "hover.hpp"

namespace {

TEST(HoverClip, EdgeSumsDoNotWrap) {
    const hover::HitRegion r{"a", 2147483647, 0, 2147483647, 10};
    EXPECT_TRUE(hover::clip(std::span(&r, 1), 2147483647, 100).empty());
    const hover::HitRegion n{"a", -2147483647 - 1, 0, -2147483647 - 1, 10};
    EXPECT_TRUE(hover::clip(std::span(&n, 1), 100, 100).empty());
    const hover::HitRegion saturated{"a", 10, 10, 2147483647, 2147483647};
    EXPECT_EQ(hover::clip(std::span(&saturated, 1), 2147483647, 2147483647),
              (std::vector<hover::Region>{{"a", 10, 10, 2147483647, 2147483647}}));
}

TEST(HoverClip, KeepsOrderAndIds) {
    const std::vector<hover::HitRegion> regions{{"b", 50, 50, 10, 10}, {"a", 0, 0, 10, 10}, {"b", 50, 50, 10, 10}};
    EXPECT_EQ(hover::clip(regions, 100, 100),
              (std::vector<hover::Region>{{"b", 50, 50, 60, 60}, {"a", 0, 0, 10, 10}, {"b", 50, 50, 60, 60}}));
    EXPECT_TRUE(hover::clip(regions, 0, 100).empty());
    EXPECT_TRUE(hover::clip(regions, -5, -5).empty());
}

}  // namespace
