/*
 * Checks util::save_atomic and util::read_file, each test in a fresh temporary directory.
 * save_atomic writes through a sibling path with a ".tmp" suffix and then replaces the target, so
 * the tests plant things at that sibling path: a file with a wider mode, and a symbolic link.
 * read_file returns a result whose error is sorted out with is_not_found.
 */
#include "util/files.hpp"

#include <sys/stat.h>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SaveAtomic, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    testing_support::TempDir dir;
    const fs::path file = dir.path() / "cache.json";
    ASSERT_TRUE(util::save_atomic(file, "old"));
    ASSERT_TRUE(util::save_atomic(file, "new text"));
    EXPECT_EQ(*util::read_file(file), "new text");
    EXPECT_FALSE(fs::exists(dir.path() / "cache.json.tmp"));
}

TEST(SaveAtomic, OwnerOnlyHoldsEvenOverAWiderLeftOverTemporaryFile) {
    testing_support::TempDir dir;
    const fs::path file = dir.path() / "hook-token";
    // The left-over temporary file is made first and widened to 0666, so the new file's owner-only
    // mode can't come from reusing it.
    ASSERT_TRUE(util::save_atomic(dir.path() / "hook-token.tmp", "left over"));
    ::chmod((dir.path() / "hook-token.tmp").c_str(), 0666);
    ASSERT_TRUE(util::save_atomic(file, "secret", util::Access::OwnerOnly));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SaveAtomic, ALinkInPlaceOfTheTemporaryFileIsReplacedNotWrittenThrough) {
    testing_support::TempDir dir;
    const fs::path elsewhere = dir.path() / "elsewhere.txt";
    ASSERT_TRUE(util::save_atomic(elsewhere, "untouched"));
    // The link at the temporary path points at another file; save_atomic must replace the link
    // itself and leave "untouched" where it was.
    fs::create_symlink(elsewhere, dir.path() / "settings.json.tmp");
    ASSERT_TRUE(util::save_atomic(dir.path() / "settings.json", "{}"));
    EXPECT_EQ(*util::read_file(elsewhere), "untouched");
    EXPECT_EQ(*util::read_file(dir.path() / "settings.json"), "{}");
}

TEST(ReadFile, TellsAMissingFileFromAFolder) {
    testing_support::TempDir dir;
    const auto missing = util::read_file(dir.path() / "nothing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(util::is_not_found(missing.error()));
    // Reading a directory fails with an error that isn't a not-found one, so callers can tell a
    // missing file from the wrong kind of path.
    const auto folder = util::read_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_FALSE(util::is_not_found(folder.error()));
}

TEST(ReadFile, ALinkIsReadThroughOnlyWhenAllowed) {
    testing_support::TempDir dir;
    testing_support::write_file(dir.path() / "real", "text");
    fs::create_symlink(dir.path() / "real", dir.path() / "link");
    EXPECT_EQ(util::read_file(dir.path() / "link").value(), "text");
    const auto refused = util::read_file(dir.path() / "link", {.follow_links = false});
    ASSERT_FALSE(refused);
    // With following turned off, opening a link fails with the system's message for too many link
    // levels, while a plain file still reads.
    EXPECT_EQ(refused.error().text, "Too many levels of symbolic links");
    EXPECT_EQ(util::read_file(dir.path() / "real", {.follow_links = false}).value(), "text");
}

}  // namespace
