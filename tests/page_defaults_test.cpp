// The pages keep their own copy of the settings defaults; it must stay equal to
// the core's, key order included, or a page reset would send other values.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "settings.hpp"
#include "support/paths.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

// Resolved from the source directory, so the test reads the page's own file where the web sources
// keep it.
const std::filesystem::path page_defaults =
    std::filesystem::path(MIREVANE_SOURCE_DIR) / "web" / "src" / "useLook" / "defaults.json";

// The size check together with the in-order walk over the core's keys rules out extra, missing or
// reordered keys. The position check relies on the parsed object keeping the file's key order.
TEST(PageDefaults, EqualTheCoreDefaultsInDeclaredOrder) {
    const auto text = util::read_file(page_defaults);
    ASSERT_TRUE(text.has_value()) << text.error().text;
    const auto page = util::json::parse(*text);
    ASSERT_TRUE(page.has_value()) << page.error().text;

    const auto core = settings::Settings::defaults().to_value();
    ASSERT_TRUE(page->is_object());
    ASSERT_EQ(page->size(), settings::field_count);

    std::size_t i = 0;
    for (const auto& [key, value] : core.items()) {
        SCOPED_TRACE(key);
        ASSERT_LT(i, page->size());
        EXPECT_EQ(std::next(page->begin(), static_cast<std::ptrdiff_t>(i)).key(), key);
        ASSERT_TRUE(page->contains(key));
        EXPECT_EQ((*page)[key], value) << "page " << (*page)[key].dump() << ", core " << value.dump();
        ++i;
    }
}

// The page file must also read back as a valid record equal to the defaults, one that normalize
// leaves unchanged.
TEST(PageDefaults, ReadAsSettingsGiveTheDefaultRecord) {
    const auto text = util::read_file(page_defaults);
    ASSERT_TRUE(text.has_value()) << text.error().text;
    const auto page = util::json::parse(*text);
    ASSERT_TRUE(page.has_value()) << page.error().text;

    const auto record = settings::Settings::from_value(*page);
    ASSERT_TRUE(record.has_value()) << record.error().text;
    EXPECT_EQ(*record, settings::Settings::defaults());
    EXPECT_EQ(settings::normalize(*record), *record);
}

}  // namespace
