// The real executable: the notification icon it registers, and threads that can't join their
// COM apartment, which say so and go on.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/icon.hpp"
#include "focus.hpp"
#include "platform/registry.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Page;
using testing_support::Program;
using testing_support::wait_for;
using Json = util::json::Value;

// Each test gets its own temporary home. SetUp's settings.json there turns off start-with-Windows,
// auto-update, weather, rates and up-next and keeps now-playing on, so the program starts with few
// background features.
class SeamsEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        // Both folders are made before the program starts, so settings.json and any file a test
        // drops into state() have a parent folder.
        fs::create_directories(config());
        fs::create_directories(state());
        testing_support::write_file(config() / "settings.json", Json{{"startWithWindows", false},
                                                                     {"autoUpdate", false},
                                                                     {"weather", false},
                                                                     {"rates", false},
                                                                     {"upNext", false},
                                                                     {"nowPlaying", true}}
                                                                    .dump());
    }

    // Config and state folders sit under the temporary home, so the program under test reads and
    // writes only inside it.
    fs::path config() const { return home_.path() / "config" / "com.mirevane.app"; }
    fs::path state() const { return home_.path() / "state" / "com.mirevane.app"; }

    // The notification icon's registered path, once the focus thread has set it.
    std::optional<std::string> icon_uri() const {
        // Opening a fresh registry on each call lets a wait_for poll see the value as soon as the
        // focus thread has written registry.json. Until the key holds "IconUri", the result is
        // nullopt.
        auto registry = platform::make_registry(state() / "registry.json");
        const auto value = registry->get(focus::identity_key, "IconUri");
        if (!value) return std::nullopt;
        return value->text;
    }

    testing_support::TempDir home_;
};

// The registered path must name toast-icon.png in the program's data folder, and that file must
// decode to 128 x 128. The last check fails if stderr mentions "icon" anywhere up to exit.
TEST_F(SeamsEndToEnd, TheNotificationIconIsA128PixelPngRegisteredByItsPath) {
    Program program(home_.path());
    ASSERT_TRUE(program.started());
    // The focus thread registers the icon on its own schedule, so the test polls instead of
    // reading once. stderr is printed if the wait gives up.
    ASSERT_TRUE(wait_for([&] { return icon_uri().has_value(); })) << program.stderr_text();
    const fs::path written = program.data_folder() / "toast-icon.png";
    EXPECT_EQ(*icon_uri(), written.string());
    const auto bytes = util::read_file(written);
    ASSERT_TRUE(bytes.has_value());
    // read_file returns text, so its bytes are reinterpreted as unsigned before decode_png reads
    // them.
    const auto icon = app::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    ASSERT_TRUE(icon) << icon.error().text;
    EXPECT_EQ(icon->width, 128u);
    EXPECT_EQ(icon->height, 128u);
    // Quitting first means the stderr search below covers everything the program wrote until it
    // exited.
    EXPECT_EQ(program.quit(), 0) << program.stderr_text();
    EXPECT_EQ(program.stderr_text().find("icon"), std::string::npos) << program.stderr_text();
}

TEST_F(SeamsEndToEnd, ThreadsThatCantJoinTheirApartmentSayItAndGoOn) {
    // The failure codes are given per apartment kind. The expected lines show the unprefixed
    // message carrying the single-threaded code, and the volume and focus toast messages carrying
    // the multi-threaded one.
    testing_support::write_file(state() / "apartments.json",
                                R"({"fail": {"singleThreaded": "0x80010106", "multiThreaded": "0x8007000e"}})");
    Program program(home_.path());
    ASSERT_TRUE(program.started());
    // Each line is waited for on its own, since the threads start in no fixed order.
    for (const char* line :
         {"CoInitializeEx failed: 0x80010106\n", "CoInitializeEx for the volume failed: 0x8007000e\n",
          "CoInitializeEx for the focus toast failed: 0x8007000e\n"})
        EXPECT_TRUE(wait_for([&] { return program.stderr_text().find(line) != std::string::npos; }))
            << line << program.stderr_text();
    // The focus thread registered its icon, the volume thread read the device and the desk
    // thread showed the layer all the same.
    EXPECT_TRUE(wait_for([&] { return icon_uri().has_value(); })) << program.stderr_text();
    // desktop-state.json may be missing or partly written when polled. A failed parse or a
    // non-object keeps the wait going instead of failing.
    EXPECT_TRUE(wait_for([&] {
        const auto desk = util::json::parse(testing_support::read_text(state() / "desktop-state.json"));
        return desk && desk->is_object() && desk->value("shown", false);
    })) << program.stderr_text();
    // The desktop layer's launch address lets the page make calls into the running program after
    // the failed apartment joins.
    const auto launch = program.launch_address("desktop");
    ASSERT_TRUE(launch) << program.stderr_text();
    Page page(*launch);
    ASSERT_TRUE(page.ready()) << program.stderr_text();
    Json volume;
    // volume is kept outside the lambda so a timeout prints the last answer. "available" set to
    // true shows the volume thread read its device despite its failed join.
    EXPECT_TRUE(wait_for([&] {
        const auto answer = page.call("get_volume");
        if (answer) volume = (*answer)["value"];
        return volume.is_object() && volume["available"] == true;
    })) << volume.dump();
    EXPECT_EQ(program.quit(), 0) << program.stderr_text();
}

}  // namespace
