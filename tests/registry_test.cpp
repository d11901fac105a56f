// The registry stand-in: typed values in a JSON file, and the failures its file asks for.
#include <fstream>

#include <gtest/gtest.h>

#include "platform/registry.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

using platform::RegValue;

// The run key path used as the key in most tests. Keys are plain strings to this registry.
constexpr const char* run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RegistryTest : public testing::Test {
protected:
    // The registry's JSON file sits under a state folder inside the temporary directory.
    std::filesystem::path file() const { return dir_.path() / "state" / "registry.json"; }
    void write_file(const std::string& text) {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file()) << text;
    }
    testing_support::TempDir dir_;
};

// Values are written by one instance and read by a fresh one after the first is destroyed, so each
// type, including empty binary data and the largest dword, must survive the file.
TEST_F(RegistryTest, KeepsEveryTypeAcrossInstances) {
    const RegValue values[] = {RegValue::sz("\"/opt/mirevane\""), RegValue::expand_sz("%HOME%\\x"),
                               RegValue::binary({0x03, 0x00, 0xff}), RegValue::binary({}),
                               RegValue::dword_value(0xFFFFFFFFu)};
    {
        auto registry = platform::make_registry(file());
        for (std::size_t i = 0; i < std::size(values); ++i) {
            ASSERT_TRUE(registry->set(run, "v" + std::to_string(i), values[i]).has_value());
        }
    }
    auto registry = platform::make_registry(file());
    for (std::size_t i = 0; i < std::size(values); ++i) {
        const auto got = registry->get(run, "v" + std::to_string(i));
        ASSERT_TRUE(got.has_value()) << got.error().text;
        EXPECT_EQ(*got, values[i]);
    }
}

TEST_F(RegistryTest, MissingKeyAndValueAreMissing) {
    // With no file at all, a read reports a missing value, not a failure.
    auto registry = platform::make_registry(file());
    const auto no_file = registry->get(run, "Mirevane");
    ASSERT_FALSE(no_file.has_value());
    EXPECT_TRUE(platform::is_missing(no_file.error()));
    ASSERT_TRUE(registry->set(run, "Other", RegValue::sz("x")).has_value());
    const auto no_value = registry->get(run, "Mirevane");
    ASSERT_FALSE(no_value.has_value());
    EXPECT_TRUE(platform::is_missing(no_value.error()));
    // Removing a name that isn't there is also a missing error, not a success.
    const auto removed = registry->remove(run, "Mirevane");
    ASSERT_FALSE(removed.has_value());
    EXPECT_TRUE(platform::is_missing(removed.error()));
}

TEST_F(RegistryTest, RemoveTakesOnlyThatValue) {
    auto registry = platform::make_registry(file());
    ASSERT_TRUE(registry->set(run, "A", RegValue::sz("a")).has_value());
    ASSERT_TRUE(registry->set(run, "B", RegValue::sz("b")).has_value());
    ASSERT_TRUE(registry->remove(run, "A").has_value());
    EXPECT_FALSE(registry->get(run, "A").has_value());
    EXPECT_EQ(*registry->get(run, "B"), RegValue::sz("b"));
}

// The file is changed behind the registry's back after it was made, so each get must see the
// file's current contents.
TEST_F(RegistryTest, SeesChangesMadeOutside) {
    auto registry = platform::make_registry(file());
    write_file(
        R"({"keys":{"Software\\Microsoft\\Windows\\CurrentVersion\\Run":{"Mirevane":{"type":"REG_DWORD","data":7}}}})");
    EXPECT_EQ(*registry->get(run, "Mirevane"), RegValue::dword_value(7));
    // Rewritten in place at once, the same size: the file system's clock may not have moved on.
    write_file(
        R"({"keys":{"Software\\Microsoft\\Windows\\CurrentVersion\\Run":{"Mirevane":{"type":"REG_DWORD","data":8}}}})");
    EXPECT_EQ(*registry->get(run, "Mirevane"), RegValue::dword_value(8));
}

TEST_F(RegistryTest, InjectedFailuresByOperationKeyAndName) {
    // Fail rules match on op and key, and on name only when one is given. A rule's error text
    // becomes the error, and a rule without text still fails.
    write_file(R"j({"keys":{"K":{"A":{"type":"REG_SZ","data":"a"}}},
                   "fail":[{"op":"set","key":"K","name":"A","error":"Access is denied. (0x80070005)"},
                           {"op":"remove","key":"K","error":"Removal refused"},
                           {"op":"get","key":"G"}]})j");
    auto registry = platform::make_registry(file());
    const auto set = registry->set("K", "A", RegValue::sz("b"));
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().text, "Access is denied. (0x80070005)");
    // Injected errors are never reported as missing.
    EXPECT_FALSE(platform::is_missing(set.error()));
    EXPECT_EQ(*registry->get("K", "A"), RegValue::sz("a")) << "a failed write changes nothing";
    EXPECT_TRUE(registry->set("K", "B", RegValue::sz("b")).has_value()) << "another name is not affected";
    // The remove rule names no value, so it applies to every name under K.
    EXPECT_EQ(registry->remove("K", "B").error().text, "Removal refused");
    EXPECT_FALSE(registry->get("G", "any").has_value());
    EXPECT_FALSE(platform::is_missing(registry->get("G", "any").error()));
}

TEST_F(RegistryTest, DamagedFileFailsEveryCallAndIsNotOverwritten) {
    // Bad JSON, a top level that isn't an object, and keys that aren't an object each fail reads
    // with a non-missing error. They also refuse writes and leave the file byte for byte as it
    // was.
    for (const char* text : {"{", "[]", R"({"keys":[]})"}) {
        SCOPED_TRACE(text);
        write_file(text);
        auto registry = platform::make_registry(file());
        const auto got = registry->get(run, "Mirevane");
        ASSERT_FALSE(got.has_value());
        EXPECT_FALSE(platform::is_missing(got.error()));
        EXPECT_FALSE(registry->set(run, "Mirevane", RegValue::sz("x")).has_value());
        EXPECT_EQ(*util::read_file(file()), text);
    }
}

TEST_F(RegistryTest, AChangeTooLargeToReadBackIsRefusedAndTheFileKept) {
    // 80 000 zeros 120 lists deep: 160 KiB as written here, over 16 MiB indented.
    const std::string text = R"({"keys":{},"deep":)" + testing_support::nested_zeros(120, 80000) + "}";
    write_file(text);
    auto registry = platform::make_registry(file());
    const auto set = registry->set(run, "Mirevane", RegValue::sz("x"));
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().text, "Couldn't write " + file().string() + ": it would be larger than 16 MiB");
    EXPECT_EQ(*util::read_file(file()), text);
}

TEST_F(RegistryTest, ValueOfUnknownShapeFailsItsRead) {
    // An unknown type and binary data it can't read each fail only the read of that value.
    write_file(R"({"keys":{"K":{"A":{"type":"REG_QWORD","data":1},"B":{"type":"REG_BINARY","data":"0g"}}}})");
    auto registry = platform::make_registry(file());
    EXPECT_FALSE(registry->get("K", "A").has_value());
    EXPECT_FALSE(registry->get("K", "B").has_value());
}

TEST_F(RegistryTest, WithoutAFolderReadsNothingAndWritesFail) {
    // An empty path stands for no folder: reads find nothing and writes fail.
    auto registry = platform::make_registry({});
    EXPECT_TRUE(platform::is_missing(registry->get(run, "Mirevane").error()));
    EXPECT_FALSE(registry->set(run, "Mirevane", RegValue::sz("x")).has_value());
}

}  // namespace
