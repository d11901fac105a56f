// The updater's state, its check and install against a local HTTPS server, minisign
// signatures made by the minisign tool, and the automatic check on a fake clock.
#include "updates.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include <sodium.h>

#include "fakes/fake_clock.hpp"
#include "platform/installer.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "support/fake_https.hpp"
#include "support/test_support.hpp"
#include "updates/minisign.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::FakeServer;
using testing_support::TempDir;
using updates::Status;

// Runs a tool with its arguments (no shell), quietly; true on success.
bool run_tool(std::vector<std::string> args) {
    // argv points into args, which lives until the call returns; execvp needs the null at the end.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // The child's output and errors go to /dev/null so the tool stays quiet; if /dev/null
        // can't be opened they pass through.
        if (std::FILE* null = std::fopen("/dev/null", "w")) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        execvp(argv[0], argv.data());
        // If execvp fails the child exits with 127, which run_tool reports as failure.
        _exit(127);
    }
    int status = 0;
    // True only when the child is reaped and exited normally with status 0; a signal or any
    // non-zero exit gives false.
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string base64(std::string_view bytes) {
    // The encoded length counts a terminating NUL that the resize below removes; 3 bytes become 4
    // characters.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// A minisign key pair made by the tool for this test process.
struct Key {
    fs::path secret;
    std::string pubkey;  // Base64 of the public-key file, as the build holds it
};

const Key& key(const std::string& name) {
    // One key pair per name lasts for the whole test process; the mutex guards the map and the
    // one-time creation.
    static std::mutex mutex;
    static TempDir dir;
    static std::map<std::string, Key> made;
    std::lock_guard lock(mutex);
    auto& k = made[name];
    // An empty pubkey marks an entry not made yet; -W makes a key without a password and -f
    // overwrites existing files.
    if (k.pubkey.empty()) {
        k.secret = dir.path() / (name + ".key");
        const auto pub = dir.path() / (name + ".pub");
        EXPECT_TRUE(run_tool({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", k.secret.string()}));
        // pubkey is Base64 of the whole public-key file, as config.pubkey expects it.
        k.pubkey = base64(util::read_file(pub).value());
    }
    return k;
}

// The signature file minisign makes for `bytes` with `comment` as its trusted comment.
std::string sign(const std::string& bytes, const std::string& comment, const std::string& key_name = "main",
                 bool legacy = false) {
    // Each signature is made in its own temporary folder, removed when the call returns.
    TempDir dir;
    const auto file = dir.path() / "package";
    std::ofstream(file, std::ios::binary) << bytes;
    const auto sig = dir.path() / "package.minisig";
    std::vector<std::string> args{"minisign",   "-S", "-s",   key(key_name).secret.string(), "-m", file.string(), "-x",
                                  sig.string(), "-t", comment};
    // Inserting -l right after -S makes a legacy signature; without it minisign signs a prehash,
    // as the signature test checks.
    if (legacy) args.insert(args.begin() + 2, "-l");
    EXPECT_TRUE(run_tool(args));
    return util::read_file(sig).value();
}

const std::string package = "MZ a pretend installer, version 0.2.0";
// A comment whose file and version fields pass every check for 0.2.0.
const std::string good_comment = "timestamp:1700000000\tfile:Mirevane_0.2.0_x64-setup.exe\tversion:0.2.0";

// The product's installer name stretched to `bytes`.
std::string installer_name_of(std::size_t bytes) {
    // Pads with x so the whole name is exactly `bytes` long; "Mirevane_0.2.0_.exe" has 19 units,
    // so 251 adds 232 x. `bytes` must be at least 19.
    return "Mirevane_0.2.0_" + std::string(bytes - std::string_view("Mirevane_0.2.0_.exe").size(), 'x') + ".exe";
}

std::string manifest(const std::string& version, const std::string& url, const std::string& signature_text) {
    // The manifest's signature member is Base64 of the full signature file text.
    return util::json::compact(
        util::json::Value{{"version", version},
                          {"notes", "Fixes"},
                          {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", base64(signature_text)}}}}}});
}

// An installer that keeps what it was asked and fails where told.
struct FakeInstaller final : platform::Installer {
    std::optional<std::string> write_fails, start_fails;
    std::vector<std::string> written, started;
    std::string bytes;
    util::Result<fs::path> write(std::string_view name, std::string_view data) override {
        // A set failure is returned before anything is recorded, so written stays empty.
        if (write_fails) return util::Error{*write_fails};
        written.emplace_back(name);
        bytes = std::string(data);
        // Returns a made-up path in the fresh folder; the installer command built from it is
        // checked later.
        return fs::path("C:/Temp/fresh") / std::string(name);
    }
    util::Result<void> start(const std::string& command) override {
        if (start_fails) return util::Error{*start_fails};
        started.push_back(command);
        return {};
    }
};

// The start time in Unix milliseconds; a successful check made at t0 shows checkedAt
// 1700000000000.
constexpr std::uint64_t t0 = 1'700'000'000'000;

class UpdatesTest : public testing::Test {
protected:
    UpdatesTest() : server_(FakeServer::Tls::On) {
        // Builds the first application; the clock then starts at t0 and the services point at the
        // fake server with the main test key.
        reset_app();
        clock_->set_now(std::chrono::system_clock::time_point(std::chrono::milliseconds(t0)));
        services_.config.endpoints = {server_.base() + "/latest.json"};
        services_.config.pubkey = key("main").pubkey;
        services_.config.product = "Mirevane";
        services_.config.version = "0.1.0";
        services_.config.transport.ca_file = testing_support::test_certificates().ca_file.string();
        services_.clock = clock_;
        services_.installer = installer_;
        services_.getenv = [this](const std::string& name) -> std::optional<std::string> {
            if (const auto it = env_.find(name); it != env_.end()) return it->second;
            return std::nullopt;
        };
        // Tasks are queued instead of run, so each test decides when a check finishes; task_fails_
        // makes the start itself fail.
        services_.start_task = [this](shell::App&, std::function<void()> task) -> util::Result<void> {
            if (task_fails_) return util::Error{*task_fails_};
            tasks_.push_back(std::move(task));
            return {};
        };
        services_.relabel = [this](shell::App&, const std::string& label) -> util::Result<void> {
            labels_.push_back(label);
            return {};
        };
        // Records whether the clean-up ran before any installer start, to check the order of the
        // two.
        services_.clean_up = [this](shell::App&) {
            cleaned_ = true;
            cleaned_before_start_ = installer_->started.empty();
        };
        services_.end = [this](shell::App&) { ended_ = true; };
        services_.restart = [this](shell::App&) { restarted_ = true; };
    }

    // A fresh application with nothing registered.
    void reset_app() {
        // The old updater is dropped with the old application; the next updater() call builds a
        // fresh one registered in the new app.
        updater_.reset();
        app_ = std::make_unique<shell::App>();
        app_->add_event_sink([this](const std::string& event, const shell::Json& payload) {
            // Only updates events are kept, compacted so they compare as text with the expected
            // views.
            if (event == "updates") events_.push_back(util::json::compact(payload));
        });
    }

    updates::Updater& updater() {
        // Lazily built and handed to the app as state, so checks and events go through the app.
        if (!updater_) {
            updater_ = std::make_shared<updates::Updater>(*app_, "0.1.0", services_);
            app_->manage(updater_);
        }
        return *updater_;
    }

    // The server offers 0.2.0, signed as given.
    void offer(const std::string& signature_text, const std::string& version = "0.2.0") {
        server_.on("/latest.json",
                   testing_support::ok_reply(manifest(version, server_.base() + "/pkg.exe", signature_text)));
        server_.on("/pkg.exe", testing_support::ok_reply(package));
    }

    // Runs the check tasks started so far, as the runtime would.
    void run_tasks() {
        // First in, first out; tasks queued while running are also run, since the loop checks
        // again until the queue is empty.
        while (!tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            task();
        }
    }

    // A check through to its outcome.
    updates::View check_now() {
        (void)updates::check(updater());
        run_tasks();
        return updater().view();
    }

    // The steps queued for the main thread, run in order.
    void drain_main() {
        (void)app_->run_on_main([](shell::App& a) { a.exit(0); });
        ASSERT_TRUE(app_->run([](shell::App&) -> util::Result<void> { return {}; }).has_value());
    }

    int package_requests() const {
        int n = 0;
        // Counts requests for the package, showing whether a check went as far as downloading.
        for (const auto& r : server_.requests()) n += r.path == "/pkg.exe";
        return n;
    }

    static std::string json(const updates::View& view) { return util::json::compact(updates::serialize(view)); }

    // Declared first, so the server runs before the constructor body asks for its base address.
    FakeServer server_;
    std::unique_ptr<shell::App> app_;
    std::shared_ptr<fakes::FakeClock> clock_ = std::make_shared<fakes::FakeClock>();
    std::shared_ptr<FakeInstaller> installer_ = std::make_shared<FakeInstaller>();
    std::map<std::string, std::string> env_;
    std::optional<std::string> task_fails_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::string> labels_, events_;
    bool cleaned_ = false, ended_ = false, restarted_ = false, cleaned_before_start_ = false;
    // The services the updater is built from; tests change them before updater() is first called.
    updates::Services services_;
    // Declared after app_, so it is destroyed before the application that manages it.
    std::shared_ptr<updates::Updater> updater_;
    testing_support::DiagCapture diag_;
};

TEST(UpdatesView, InitialViewWritesItsFiveMembersInOrder) {
    EXPECT_EQ(util::json::compact(updates::serialize(updates::initial_view("0.1.0"))),
              R"({"version":"0.1.0","status":"idle","available":null,"checkedAt":null,"failed":null})");
}

TEST(UpdatesView, TrayLabelOffersTheInstallOnlyWhenReady) {
    // The braces fill version, status, available, checkedAt and failed; only Ready with a version
    // offers the install.
    EXPECT_EQ(updates::tray_label({"0.1.0", Status::Ready, "0.2.0", 1, {}}), "Restart to update to 0.2.0");
    for (const auto status : {Status::Idle, Status::Checking, Status::UpToDate, Status::Error})
        EXPECT_EQ(updates::tray_label({"0.1.0", status, {}, {}, {}}), "Check for updates");
}

TEST(UpdatesView, UnixMillisecondsBefore1970ReadZero) {
    // Times before 1970 read as 0 rather than wrapping; 1500 ms reads as 1500.
    EXPECT_EQ(updates::unix_ms(std::chrono::system_clock::time_point(-5s)), 0u);
    EXPECT_EQ(updates::unix_ms(std::chrono::system_clock::time_point(1500ms)), 1500u);
}

// Each row starts from an earlier success and applies one event of the transition table.
TEST_F(UpdatesTest, TransitionTable) {
    const std::string signed_ok = sign(package, good_comment);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool install;  // the event is an install of a pending update
        const char* view;
        std::uint64_t recheck;
        std::uint64_t started_at;
        bool pending;
    };
    // Ten seconds after t0; a row that succeeds shows checkedAt 1700000010000.
    const std::uint64_t now = t0 + 10'000;
    const std::vector<Case> cases = {
        {"no newer version", [&]() { offer(signed_ok, "0.1.0"); }, false,
         R"({"version":"0.1.0","status":"upToDate","available":null,"checkedAt":1700000010000,"failed":null})",
         updates::recheck_ms, now, false},
        {"downloaded", [&]() { offer(signed_ok); }, false,
         R"({"version":"0.1.0","status":"ready","available":"0.2.0","checkedAt":1700000010000,"failed":null})",
         updates::recheck_ms, now, true},
        {"signature at fault", [&]() { offer(sign(package, "file:Other_0.2.0.exe\tversion:0.2.0")); }, false,
         R"({"version":"0.1.0","status":"error","available":null,"checkedAt":5,"failed":"check"})", updates::recheck_ms,
         now, false},
        {"any other failure", [&]() { server_.on("/latest.json", testing_support::status_reply(500)); }, false,
         R"({"version":"0.1.0","status":"error","available":null,"checkedAt":5,"failed":"check"})", updates::retry_ms,
         now, false},
        {"install failed", [&]() { installer_->write_fails = "disk full"; }, true,
         R"({"version":"0.1.0","status":"error","available":null,"checkedAt":5,"failed":"install"})",
         updates::recheck_ms, now, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets a new app and updater so no state carries over; the write failure is
        // cleared for rows that don't set it.
        updater_.reset();
        reset_app();
        events_.clear();
        installer_->write_fails.reset();
        clock_->set_now(std::chrono::system_clock::time_point(std::chrono::milliseconds(now)));
        c.arrange();
        {
            // Marker values 5, 1 and 7 show which fields each event replaces; the braces release
            // the lock before check or install runs.
            auto f = updater().fields.lock();
            f->view.status = Status::UpToDate;
            f->view.checkedAt = 5;
            f->started_at = 1;
            f->recheck_ms = 7;
            if (c.install) {
                f->view.status = Status::Ready;
                f->view.available = "0.2.0";
                // The pending release holds the version, the package address, the Base64
                // signature, the package bytes and a shared flag set false.
                f->pending = updates::Pending{{"0.2.0", server_.base() + "/pkg.exe", base64(signed_ok)},
                                              package,
                                              std::make_shared<std::atomic<bool>>(false)};
            }
        }
        if (c.install) {
            (void)updates::install(updater());
        } else {
            const auto started = updates::check(updater());
            // A check starts: Checking, failed cleared, started_at now, the rest kept.
            EXPECT_EQ(json(started),
                      R"({"version":"0.1.0","status":"checking","available":null,"checkedAt":5,"failed":null})");
            // While the check runs the interval keeps its old value; only the outcome sets
            // recheck_ms or retry_ms.
            EXPECT_EQ(updater().fields.lock()->recheck_ms, 7u);
            run_tasks();
        }
        const auto f = updater().fields.lock();
        EXPECT_EQ(json(f->view), c.view);
        // A signature fault and a failed install wait recheck_ms, any other check failure waits
        // retry_ms, and success waits recheck_ms.
        EXPECT_EQ(f->recheck_ms, c.recheck);
        EXPECT_EQ(f->started_at, c.started_at);
        EXPECT_EQ(f->pending.has_value(), c.pending);
        ASSERT_FALSE(events_.empty());
        EXPECT_EQ(events_.back(), c.view);  // every row is published
    }
}

TEST_F(UpdatesTest, AFailedCheckAfterASuccessKeepsCheckedAt) {
    // The server offers the current version, so the first check ends up to date at t0.
    offer(sign(package, good_comment), "0.1.0");
    EXPECT_EQ(check_now().status, Status::UpToDate);
    clock_->advance(1h);
    server_.on("/latest.json", testing_support::status_reply(404));
    // The failure an hour later keeps checkedAt at t0, the time of the last success.
    EXPECT_EQ(json(check_now()),
              R"({"version":"0.1.0","status":"error","available":null,"checkedAt":1700000000000,"failed":"check"})");
    EXPECT_EQ(diag_.lines().back(),
              "Checking for updates failed: the update manifest couldn't be fetched: it answered 404 Not Found\n");
}

TEST_F(UpdatesTest, AReadyUpdateRelabelsTheTrayItem) {
    offer(sign(package, good_comment));
    EXPECT_EQ(check_now().available, "0.2.0");
    // Labels are changed on the main thread, so queued steps must run before they show.
    drain_main();
    EXPECT_EQ(labels_, (std::vector<std::string>{"Check for updates", "Restart to update to 0.2.0"}));
}

TEST_F(UpdatesTest, ATrayItemThatRefusesItsTextIsLoggedAndTheCheckGoesOn) {
    services_.relabel = [](shell::App&, const std::string&) -> util::Result<void> {
        return util::Error{"no menu item with id `update`"};
    };
    offer(sign(package, good_comment), "0.1.0");
    EXPECT_EQ(check_now().status, Status::UpToDate);
    drain_main();
    // Both relabels are refused, one for checking and one for the result, giving two identical
    // lines while the check still ends UpToDate.
    EXPECT_EQ(diag_.lines(), (std::vector<std::string>(2,
                                                       "Changing the tray's update item failed: no menu item with id "
                                                       "`update`\n")));
}

TEST_F(UpdatesTest, NoSecondTaskWhileCheckingOrReady) {
    offer(sign(package, good_comment));
    (void)updates::check(updater());
    // A second check while one runs returns the current view and starts no task or event.
    const auto second = updates::check(updater());
    EXPECT_EQ(second.status, Status::Checking);
    EXPECT_EQ(tasks_.size(), 1u);
    EXPECT_EQ(events_.size(), 1u);
    run_tasks();
    // Once Ready, a check returns Ready without queuing a task or publishing again.
    EXPECT_EQ(updates::check(updater()).status, Status::Ready);
    EXPECT_TRUE(tasks_.empty());
    EXPECT_EQ(events_.size(), 2u);
}

TEST_F(UpdatesTest, InstallWithNothingPendingChangesNothing) {
    const auto before = updater().view();
    // With nothing pending install returns the unchanged view, publishes nothing and writes
    // nothing.
    EXPECT_EQ(updates::install(updater()), before);
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(installer_->written.empty());
    EXPECT_FALSE(ended_);
}

TEST_F(UpdatesTest, ACheckTaskThatCantStartCountsAsAFailedCheck) {
    task_fails_ = "Resource temporarily unavailable";
    // A task that can't start fails the check at once, with checkedAt still null and the retry
    // interval set.
    const auto view = updates::check(updater());
    EXPECT_EQ(json(view), R"({"version":"0.1.0","status":"error","available":null,"checkedAt":null,"failed":"check"})");
    EXPECT_EQ(updater().fields.lock()->recheck_ms, updates::retry_ms);
    EXPECT_EQ(diag_.lines(),
              (std::vector<std::string>{"Checking for updates failed: Resource temporarily unavailable\n"}));
    // A later check can start again.
    task_fails_.reset();
    // The failure leaves no check marked running, so the next one starts normally.
    EXPECT_EQ(updates::check(updater()).status, Status::Checking);
}

TEST_F(UpdatesTest, InstallWritesTheSignedNameCleansUpAndStartsTheInstaller) {
    offer(sign(package, good_comment));
    ASSERT_EQ(check_now().status, Status::Ready);
    (void)updates::install(updater());
    // The written name comes from the signature's file field, not from the package address ending
    // /pkg.exe.
    EXPECT_EQ(installer_->written, (std::vector<std::string>{"Mirevane_0.2.0_x64-setup.exe"}));
    EXPECT_EQ(installer_->bytes, package);
    // The command quotes the path the installer returned and adds /P.
    EXPECT_EQ(installer_->started, (std::vector<std::string>{"\"C:/Temp/fresh/Mirevane_0.2.0_x64-setup.exe\" /P"}));
    EXPECT_TRUE(cleaned_);
    // The tray and the windows are gone before the installer starts.
    EXPECT_TRUE(cleaned_before_start_);
    EXPECT_TRUE(ended_);
    EXPECT_FALSE(restarted_);
}

TEST(UpdatesAddress, AnAbsoluteAddressOfAnySchemeReads) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/latest.json", true},
        {"ftp://127.0.0.1/x", true},
        {"WSS://example.com", true},
        {"file:///tmp/latest.json", true},
        {"mailto:someone@example.com", true},
        {"x-custom+1.0:opaque", true},
        {"not an address", false},
        {"/latest.json", false},
        {"://example.com", false},
        {"1http://example.com", false},
        {"https://", false},
        {"https://exa mple.com/", false},
        {"https://example.com:99999/", false},
        {"ftp://[::1/", false},
    };
    // The scheme must start with a letter; an empty host, a space, a port over 65535 or an open
    // bracket make the text not an address.
    for (const auto& [text, absolute] : cases) EXPECT_EQ(updates::absolute_address(text), absolute) << text;
}

TEST_F(UpdatesTest, InstallFailuresBeforeAndAfterTheHook) {
    const std::string signed_ok = sign(package, good_comment);
    struct Case {
        const char* name;
        bool late;
        const char* line;
    };
    for (const auto& c :
         {Case{"before", false, "Installing the update failed: the installer couldn't be written: disk full\n"},
          Case{"after", true,
               "Starting the update's installer failed after the tray and the windows had closed: the "
               "installer couldn't be started: access denied. Starting Mirevane again.\n"}}) {
        SCOPED_TRACE(c.name);
        installer_->write_fails.reset();
        installer_->start_fails.reset();
        (c.late ? installer_->start_fails : installer_->write_fails) = c.late ? "access denied" : "disk full";
        cleaned_ = restarted_ = ended_ = false;
        {
            auto f = updater().fields.lock();
            f->view.status = Status::Ready;
            f->view.available = "0.2.0";
            // The address is never fetched, since install uses the bytes already held.
            f->pending = updates::Pending{{"0.2.0", "https://unused/pkg.exe", base64(signed_ok)},
                                          package,
                                          std::make_shared<std::atomic<bool>>(false)};
        }
        const auto published = events_.size();
        const auto diag_before = diag_.lines().size();
        const auto view = updates::install(updater());
        EXPECT_EQ(json(view),
                  R"({"version":"0.1.0","status":"error","available":null,"checkedAt":null,"failed":"install"})");
        EXPECT_EQ(diag_.lines().size(), diag_before + 1);
        EXPECT_EQ(diag_.lines().back(), c.line);
        EXPECT_EQ(cleaned_, c.late);
        EXPECT_EQ(restarted_, c.late);
        // After the clean-up nothing is published, as the windows are already gone; before it the
        // error view is published.
        EXPECT_EQ(events_.size(), published + (c.late ? 0 : 1));
        EXPECT_FALSE(ended_);
        EXPECT_TRUE(installer_->started.empty());
        // Both failures drop the pending update, and neither starts an installer.
        EXPECT_FALSE(updater().fields.lock()->pending.has_value());
    }
}

TEST_F(UpdatesTest, InstallRefusesASignedNameThatIsNoInstallersOwn) {
    for (const std::string name :
         {"Mirevane_0.2.0.zip", "Mirevane_..\\evil.exe", "Mirevane_\"x\".exe", "Mirevane_a:b.msi"}) {
        SCOPED_TRACE(name);
        const auto sig = sign(package, "file:" + name + "\tversion:0.2.0");
        const updates::Release release{"0.2.0", "https://unused/pkg.exe", base64(sig)};
        // This form takes config, release, bytes, installer and hook directly; the name is refused
        // before anything is written.
        const auto done = updates::install(services_.config, release, package, *installer_, [] {});
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().text, "The update is signed as " + name + ", which can't be an installer's name");
        EXPECT_TRUE(installer_->written.empty());
    }
}

// The name is written as `<name>.tmp` in a folder of its own, which a name component of 255
// units must hold: 251 bytes pass and are written, one byte more fails when signed, and bytes
// are what count.
TEST(UpdatesInstaller, NamesUpToTheLongestWritableOnePass) {
    TempDir state;
    auto installer = platform::make_installer(state.path());
    // Each appended pair is two bytes, so the loop stops at 248 bytes; with .msi the name is 252
    // bytes in 133 characters.
    std::string two_byte_name = "Mirevane_0";
    while (two_byte_name.size() + 4 < 252) two_byte_name += "\xc3\xa9";
    two_byte_name += ".msi";
    ASSERT_EQ(two_byte_name.size(), 252u);
    const struct {
        std::string name;
        bool passes;
    } cases[] = {
        {installer_name_of(251), true},
        {installer_name_of(252), false},
        {installer_name_of(300), false},
        {two_byte_name, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        // signed_file_name reads the file field from the Base64 signature and checks it against
        // the product name.
        const auto named = updates::signed_file_name(base64(sign(package, "file:" + c.name)), "Mirevane");
        ASSERT_EQ(named.has_value(), c.passes);
        if (!c.passes) {
            EXPECT_EQ(named.error().text, "The update is signed as " + c.name + ", which can't be an installer's name");
            continue;
        }
        const auto written = installer->write(*named, package);
        ASSERT_TRUE(written.has_value()) << written.error().text;
        // The written file keeps the signed name exactly, even at 251 bytes.
        EXPECT_EQ(written->filename().string(), c.name);
    }
}

TEST(UpdatesInstaller, CommandLineQuotesTheExactPathInPassiveMode) {
    // An .exe runs directly with /P; an .msi runs through msiexec /i with /passive, the path
    // quoted in both.
    EXPECT_EQ(updates::installer_command("C:\\T\\x y\\Mirevane_0.2.0_x64-setup.exe"),
              "\"C:\\T\\x y\\Mirevane_0.2.0_x64-setup.exe\" /P");
    EXPECT_EQ(updates::installer_command("C:\\T\\Mirevane_0.2.0_x64_en-US.msi"),
              "msiexec /i \"C:\\T\\Mirevane_0.2.0_x64_en-US.msi\" /passive");
}

TEST(UpdatesInstaller, StandinWritesAnOwnerOnlyFreshFolderRecordsTheCommandAndFailsOnRequest) {
    TempDir state;
    auto installer = platform::make_installer(state.path());
    const auto first = installer->write("Mirevane_0.2.0_x64-setup.exe", "bytes");
    const auto second = installer->write("Mirevane_0.2.0_x64-setup.exe", "bytes");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    // Two writes of the same name land in different folders, so an earlier file is never
    // overwritten.
    EXPECT_NE(first->parent_path(), second->parent_path());
    EXPECT_EQ(util::read_file(*first).value(), "bytes");
    struct stat folder {
    }, file{};
    ASSERT_EQ(::stat(first->parent_path().c_str(), &folder), 0);
    ASSERT_EQ(::stat(first->c_str(), &file), 0);
    // The folder is owner-only 0700, and the file has no group or other permission bits.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0077, 0u);
    ASSERT_TRUE(installer->start("\"" + first->string() + "\" /P").has_value());
    // start records the exact command text in installer-command.txt in the state folder.
    EXPECT_EQ(util::read_file(state.path() / "installer-command.txt").value(), "\"" + first->string() + "\" /P");

    // installer.json in the state folder makes write and start fail with its texts.
    std::ofstream(state.path() / "installer.json") << R"({"fail": {"write": "disk full", "start": "denied"}})";
    EXPECT_EQ(installer->write("Mirevane_1.exe", "b").error().text, "disk full");
    EXPECT_EQ(installer->start("x").error().text, "denied");
    // Without a state folder the installer can't write.
    EXPECT_FALSE(platform::make_installer(std::nullopt)->write("Mirevane_1.exe", "b").has_value());
}

TEST(UpdatesVersions, PrecedenceFollowsSemanticVersioning) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    for (const auto& c :
         {Case{"0.2.0", "0.1.0", 1}, Case{"0.1.0", "0.1.0", 0}, Case{"v0.1.0", "0.1.0", 0}, Case{"0.10.0", "0.9.9", 1},
          Case{"1.0.0-alpha", "1.0.0", -1}, Case{"1.0.0-alpha.1", "1.0.0-alpha", 1},
          Case{"1.0.0-alpha.beta", "1.0.0-alpha.1", 1}, Case{"1.0.0-beta.11", "1.0.0-beta.2", 1},
          Case{"1.0.0-rc.1", "1.0.0-beta.11", 1}, Case{"1.0.0+build.5", "1.0.0", 0}}) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(updates::compare_versions(c.a, c.b).value(), c.order);
    }
    // A version with two parts has no order with one of three, so no value is returned.
    EXPECT_FALSE(updates::compare_versions("1.0", "1.0.0").has_value());
}

TEST(UpdatesSignature, LegacyAndPrehashedSignaturesVerifyAndEveryFieldIsCovered) {
    // The stored pubkey is Base64 of the key file, decoded before it is parsed.
    const auto key_file = updates::minisign::decode_base64(key("main").pubkey).value();
    const auto pub = updates::minisign::parse_public_key(key_file).value();
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "Ed" : "ED");
        const auto text = sign(package, good_comment, "main", legacy);
        auto signature = updates::minisign::parse_signature(text).value();
        // Signatures made without -l are prehashed; legacy ones sign the bytes themselves.
        EXPECT_EQ(signature.prehashed, !legacy);
        EXPECT_EQ(signature.trusted_comment, good_comment);
        EXPECT_TRUE(updates::minisign::verify(pub, signature, package).has_value());
        std::string flipped = package;
        // Flips the lowest bit of one byte, enough to fail verification.
        flipped[3] ^= 0x01;
        EXPECT_EQ(updates::minisign::verify(pub, signature, flipped).error().text,
                  "the package doesn't match its signature");
        // Changing the trusted comment alone fails the check that covers the signature together
        // with its comment.
        signature.trusted_comment = "timestamp:1700000000\tfile:Mirevane_9.9.9_x64-setup.exe\tversion:9.9.9";
        EXPECT_EQ(updates::minisign::verify(pub, signature, package).error().text,
                  "the signature's trusted comment doesn't match its signature");
    }
    const auto other = updates::minisign::parse_signature(sign(package, good_comment, "other")).value();
    // A signature by another key is refused before any cryptographic check, by its key identity.
    EXPECT_EQ(updates::minisign::verify(pub, other, package).error().text, "the signature was made with another key");
}

// Bad input anywhere on the way: each ends the check with its text, status and recheck, and
// nothing is downloaded once the signed name has failed.
TEST_F(UpdatesTest, BadInputTable) {
    const std::string good = sign(package, good_comment);
    std::string edited = good;
    // Replaces the 13 units of version:0.2.0 in the signature's trusted comment; the manifest
    // announces 0.3.0, so only the comment's own check fails.
    edited.replace(edited.find("version:0.2.0"), 13, "version:0.3.0");
    const auto pkg = [this] { return server_.base() + "/pkg.exe"; };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;  // after "Checking for updates failed: "
        std::uint64_t recheck;
        bool downloads;
    };
    // Serves the given text verbatim as the manifest.
    const auto raw = [this](const std::string& body) { server_.on("/latest.json", testing_support::ok_reply(body)); };
    // Builds a manifest whose signature member is the given text verbatim, and serves the real
    // package.
    const auto signature_b64 = [&](const std::string& b64) {
        raw(util::json::compact(util::json::Value{
            {"version", "0.2.0"},
            {"platforms", {{"windows-x86_64", {{"url", server_.base() + "/pkg.exe"}, {"signature", b64}}}}}}));
        server_.on("/pkg.exe", testing_support::ok_reply(package));
    };
    const std::vector<Case> cases = {
        {"manifest not JSON", [&]() { raw("{\"version\":"); }, "", updates::retry_ms, false},
        {"version not text", [&]() { raw(R"({"version":2,"platforms":{}})"); }, "the manifest's version isn't text",
         updates::retry_ms, false},
        {"repeated key", [&]() { raw(R"({"version":"0.2.0","version":"0.3.0"})"); }, "", updates::retry_ms, false},
        {"no platform",
         [&]() { raw(R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://x","signature":"e"}}})"); },
         "the manifest has no windows-x86_64 platform", updates::retry_ms, false},
        {"url not text",
         [&]() { raw(R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":1,"signature":"e"}}})"); },
         "the manifest's package address isn't text", updates::retry_ms, false},
        {"signature not Base64", [&]() { signature_b64("not base64!"); }, "The update's signature can't be read",
         updates::recheck_ms, false},
        {"signature without its fill",
         [&]() {
             // A text whose Base64 needs fill characters, with them left off.
             const auto text = good.size() % 3 != 0 ? good : good.substr(0, good.size() - 1);
             const auto encoded = base64(text);
             signature_b64(encoded.substr(0, encoded.find('=')));
         },
         "The update's signature can't be read", updates::recheck_ms, false},
        {"signature not UTF-8", [&]() { signature_b64(base64("untrusted comment: \xff\xfe\n")); },
         "The update's signature can't be read", updates::recheck_ms, false},
        {"signature not four lines",
         [&]() { signature_b64(base64(good.substr(0, good.rfind('\n', good.size() - 2)))); },
         "The update's signature can't be read", updates::recheck_ms, false},
        {"no file field", [&]() { offer(sign(package, "timestamp:1\tversion:0.2.0")); },
         "The update's signature names no file", updates::recheck_ms, false},
        {"another product",
         [&]() { offer(sign(package, "timestamp:1\tfile:Other_0.2.0_x64-setup.exe\tversion:0.2.0")); },
         "The update is signed as Other_0.2.0_x64-setup.exe, not as Mirevane's", updates::recheck_ms, false},
        {"other letter case", [&]() { offer(sign(package, "file:mirevane_0.2.0.msi\tversion:0.2.0")); },
         "The update is signed as mirevane_0.2.0.msi, not as Mirevane's", updates::recheck_ms, false},
        {"only the first file field counts",
         [&]() { offer(sign(package, "file:Other.exe\tfile:Mirevane_0.2.0.exe\tversion:0.2.0")); },
         "The update is signed as Other.exe, not as Mirevane's", updates::recheck_ms, false},
        {"flipped bit",
         [&]() {
             offer(good);
             std::string flipped = package;
             // Changes one bit of the first byte, so the download succeeds but verification fails.
             flipped[0] ^= 0x40;
             server_.on("/pkg.exe", testing_support::ok_reply(flipped));
         },
         "the package doesn't match its signature", updates::recheck_ms, true},
        {"edited trusted comment", [&]() { offer(edited, "0.3.0"); },
         "the signature's trusted comment doesn't match its signature", updates::recheck_ms, true},
        {"another key", [&]() { offer(sign(package, good_comment, "other")); },
         "the signature was made with another key", updates::recheck_ms, true},
        {"no version field", [&]() { offer(sign(package, "file:Mirevane_0.2.0.exe")); },
         "the signature states no version it was signed for", updates::recheck_ms, true},
        {"signed for another version", [&]() { offer(sign(package, good_comment), "0.2.1"); },
         "the signature was made for version 0.2.0, not the announced version 0.2.1", updates::recheck_ms, true},
        {"package over the cap",
         [&]() {
             offer(good);
             // A cap of 16 bytes is below the package's size, so the download stops with a size
             // error.
             services_.config.package_limit = 16;
         },
         "the update couldn't be downloaded: the reply is over 16 bytes", updates::retry_ms, true},
        {"package missing",
         [&]() {
             offer(good);
             server_.on("/pkg.exe", testing_support::status_reply(404));
         },
         "the update couldn't be downloaded: it answered 404 Not Found", updates::retry_ms, true},
        {"package address http", [&]() { raw(manifest("0.2.0", "http://127.0.0.1:1/pkg.exe", good)); },
         "the update couldn't be downloaded: only https addresses are allowed", updates::retry_ms, false},
        {"slow manifest",
         [&]() {
             server_.on("/latest.json", testing_support::silent_reply());
             // The manifest never answers; a 300 ms timeout keeps the case short.
             services_.config.request_timeout = 300ms;
         },
         "the update manifest couldn't be fetched: it timed out", updates::retry_ms, false},
        {"slow package",
         [&]() {
             offer(good);
             // The package sends MZ and then stalls until the download timeout.
             server_.on("/pkg.exe", testing_support::stalling_reply("MZ"));
             services_.config.download_timeout = 300ms;
         },
         "the update couldn't be downloaded: it timed out", updates::retry_ms, true},
        {"override not an address", [&]() { env_["MIREVANE_UPDATE_URL"] = " not an address "; },
         "MIREVANE_UPDATE_URL isn't an address", updates::retry_ms, false},
        {"override http", [&]() { env_["MIREVANE_UPDATE_URL"] = "http://127.0.0.1:1/latest.json"; },
         "the update address must use https: http://127.0.0.1:1/latest.json", updates::retry_ms, false},
        {"override of another scheme", [&]() { env_["MIREVANE_UPDATE_URL"] = "ftp://127.0.0.1/x"; },
         "the update address must use https: ftp://127.0.0.1/x", updates::retry_ms, false},
        {"signed as no installer",
         [&]() { offer(sign(package, "timestamp:1\tfile:Mirevane_0.2.0.zip\tversion:0.2.0")); },
         "The update is signed as Mirevane_0.2.0.zip, which can't be an installer's name", updates::recheck_ms, false},
        {"signed as a name too long to write",
         [&]() { offer(sign(package, "file:" + installer_name_of(252) + "\tversion:0.2.0")); },
         "The update is signed as " + installer_name_of(252) + ", which can't be an installer's name",
         updates::recheck_ms, false},
        {"signed as a path", [&]() { offer(sign(package, "file:Mirevane_0.2.0/../x.exe\tversion:0.2.0")); },
         "The update is signed as Mirevane_0.2.0/../x.exe, which can't be an installer's name", updates::recheck_ms,
         false},
    };
    (void)pkg;
    // Some rows change limits or timeouts, so each row starts again from the first config.
    const auto base_config = services_.config;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_app();
        env_.clear();
        services_.config = base_config;
        // Rows may replace the package route, so the good package is served again before each one.
        server_.on("/pkg.exe", testing_support::ok_reply(package));
        const auto before = package_requests();
        c.arrange();
        const auto lines_before = diag_.lines().size();
        const auto view = check_now();
        EXPECT_EQ(view.status, Status::Error);
        EXPECT_EQ(view.failed, updates::Failure::Check);
        EXPECT_EQ(updater().fields.lock()->recheck_ms, c.recheck);
        ASSERT_EQ(diag_.lines().size(), lines_before + 1);
        const auto line = diag_.lines().back();
        // An empty text stands for the JSON parse rows, whose parser message is not fixed; only
        // the prefix is checked.
        if (c.text.empty())
            EXPECT_TRUE(line.starts_with("Checking for updates failed: the manifest isn't JSON: ")) << line;
        else
            EXPECT_EQ(line, "Checking for updates failed: " + c.text + "\n");
        // A row downloads exactly when the package request count grew during its check.
        EXPECT_EQ(package_requests() > before, c.downloads);
        EXPECT_TRUE(installer_->written.empty());
        EXPECT_TRUE(installer_->started.empty());
    }
}

TEST_F(UpdatesTest, OverrideOfWhiteSpaceChecksTheConfiguredAddress) {
    offer(sign(package, good_comment), "0.1.0");
    // An override of only white space is ignored, so the configured address is checked.
    env_["MIREVANE_UPDATE_URL"] = " \t ";
    EXPECT_EQ(check_now().status, Status::UpToDate);
    // An https override replaces the configured address.
    services_.config.endpoints = {"https://127.0.0.1:1/nothing-here"};
    // A new app drops the updater, so the next one is built with the changed endpoints.
    reset_app();
    // White space around the override is trimmed before it is used.
    env_["MIREVANE_UPDATE_URL"] = "  " + server_.base() + "/latest.json\n";
    EXPECT_EQ(check_now().status, Status::UpToDate);
}

// The thread on a fake clock: a sleep that moves the clock and ends after `ticks` waits.
TEST_F(UpdatesTest, AutomaticChecksFollowTheirIntervals) {
    server_.on("/latest.json", testing_support::status_reply(500));
    // A closed channel with the settings store; the store is managed so the updater can read
    // autoUpdate.
    auto channel = std::make_shared<settings::Channel>(util::Keep::All);
    channel->close();
    settings::Settings record;
    record.autoUpdate = true;
    settings::Services store_services;
    store_services.clock = clock_;
    auto store = std::make_shared<settings::Store>(channel, settings::Look{record, true, settings::SunTheme::None},
                                                   std::move(store_services));
    app_->manage(store);
    (void)updater();

    // Each wait moves the clock by its length. A check task runs before the next wait, as a
    // quick one would; the minutes at which checks start are noted.
    std::vector<int> checks;
    std::vector<std::chrono::seconds> waits;
    int minute = 0;
    // The callback plays the updater's sleep: returning true moves on, false ends run.
    updates::run(*app_, [&](std::chrono::seconds wait) {
        if (!tasks_.empty()) {
            checks.push_back(minute);
            run_tasks();
        }
        // From minute 40 checks succeed; after the check at 61 + 360 the user turns autoUpdate off.
        if (minute == 40) server_.on("/latest.json", testing_support::ok_reply(manifest("0.1.0", "https://x/p", "")));
        // Minute 422 comes just after the check at 421, so autoUpdate is off before any further
        // check is due.
        if (minute == 61 + 360 + 1) store->lock()->settings.autoUpdate = false;
        // Ends at minute 791, past when a check at 421 + 360 would have fallen, to show none
        // starts.
        if (minute == 61 + 2 * 360 + 10) return false;
        waits.push_back(wait);
        clock_->advance(wait);
        ++minute;
        return true;
    });
    // The first check a minute after the start; failures retry 30 minutes after their start;
    // a success waits 6 hours; with autoUpdate off no more checks start.
    EXPECT_EQ(checks, (std::vector<int>{1, 31, 61, 61 + 360}));
    for (const auto w : waits) EXPECT_EQ(w, 60s);
}

TEST_F(UpdatesTest, AClockThatWentBackChecksAtOnce) {
    auto channel = std::make_shared<settings::Channel>(util::Keep::All);
    channel->close();
    settings::Settings record;
    settings::Services store_services;
    store_services.clock = clock_;
    app_->manage(std::make_shared<settings::Store>(channel, settings::Look{record, true, settings::SunTheme::None},
                                                   std::move(store_services)));
    // started_at one second ahead of the clock reads as a clock moved back, so auto_check starts a
    // task at once.
    updater().fields.lock()->started_at = t0 + 1000;
    updates::auto_check(*app_);
    EXPECT_EQ(tasks_.size(), 1u);
}

}  // namespace
