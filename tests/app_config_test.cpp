/*
 * Tests the program's built-in configuration. It checks that version strings are read by
 * semantic-versioning rules and that a signed update's stated version must match the announced
 * one. It also checks the context's identity, content security policy, capability and updater
 * settings. The remaining tests cover the embedded update key and script hashes, the default
 * window icon, and building the context on a dedicated thread, including how each failure is
 * worded. Each test builds what it needs on its own, so they share no state.
 */
#include "app/config.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sodium.h>

#include <stdexcept>

#include "app/embedded_pages.hpp"
#include "shell/pages.hpp"

namespace {

// The cases pin the grammar. Leading zeros are refused in the three numbers ("01.2.3") and in
// numeric pre-release parts ("1.2.3-01"), but allowed in build metadata ("+001"). An empty
// pre-release, empty build or empty dot-separated part ("a..b") fails, as do an underscore, a
// prefix, surrounding space and a number too large to hold.
TEST(Semver, ReadsValidVersionsAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool valid;
        // Only read for valid cases; invalid ones leave it default.
        app::Semver version;
    };
    const Case cases[] = {
        {"0.1.0", true, {0, 1, 0, "", ""}},
        {"1.2.3", true, {1, 2, 3, "", ""}},
        {"10.20.30", true, {10, 20, 30, "", ""}},
        {"1.0.0-alpha.1", true, {1, 0, 0, "alpha.1", ""}},
        {"1.0.0-0.3.7", true, {1, 0, 0, "0.3.7", ""}},
        {"1.0.0+20130313144700", true, {1, 0, 0, "", "20130313144700"}},
        {"1.0.0-beta+exp.sha.5114f85", true, {1, 0, 0, "beta", "exp.sha.5114f85"}},
        {"1.0.0+001", true, {1, 0, 0, "", "001"}},
        {"", false, {}},
        {"1", false, {}},
        {"1.2", false, {}},
        {"1.2.3.4", false, {}},
        {"01.2.3", false, {}},
        {"1.2.03", false, {}},
        {"v1.2.3", false, {}},
        {"1.2.3-", false, {}},
        {"1.2.3-01", false, {}},
        {"1.2.3-a..b", false, {}},
        {"1.2.3+", false, {}},
        {"1.2.3-a_b", false, {}},
        {"1.-2.3", false, {}},
        {"99999999999999999999.0.0", false, {}},
        {" 1.2.3", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = app::parse_semver(c.text);
        // ASSERT rather than EXPECT, so a case that unexpectedly fails to parse stops before the
        // dereference below.
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(*parsed, c.version);
        }
    }
}

// The comment is read as tab-separated key:value fields that must start at the very beginning.
// Only the first version field counts. A leading v is set aside on either side when the rest reads
// as a version, so "vv0.2.0" still matches "0.2.0". Build metadata must match too. Text that isn't
// a version, like "nightly", is compared exactly, case included.
TEST(SignedVersion, TheSignatureMustStateTheAnnouncedVersion) {
    struct Case {
        const char* comment;
        const char* announced;
        bool accepted;
    };
    const Case cases[] = {
        {"timestamp:1700000000\tfile:Mirevane_0.2.0_x64-setup.exe\tversion:0.2.0", "0.2.0", true},
        {"version:v0.2.0", "0.2.0", true},
        {"version:0.2.0", "vv0.2.0", true},
        {"version:0.2.0+build.1", "0.2.0+build.1", true},
        {"version:0.2.0+build.1", "0.2.0+build.2", false},
        {"version:0.2.0-rc.1", "0.2.0", false},
        {"version:0.2.1", "0.2.0", false},
        {"version:nightly", "nightly", true},
        {"version:nightly", "Nightly", false},
        {"version:vnightly", "nightly", false},           // unreadable: compared as written
        {"version:0.2.0\tversion:0.3.0", "0.2.0", true},  // the first such field counts
        {"timestamp:1\tfile:Mirevane_0.2.0.exe", "0.2.0", false},
        {"", "0.2.0", false},
        {" version:0.2.0", "0.2.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        // Only acceptance is checked in the loop. The two calls below pin the exact wording for a
        // missing field and for a mismatch, which quotes both values as they were written (the
        // announced one keeps its v).
        EXPECT_EQ(app::check_signed_version(c.comment, c.announced).has_value(), c.accepted);
    }
    EXPECT_EQ(app::check_signed_version("file:x", "0.2.0").error().text,
              "the signature states no version it was signed for");
    EXPECT_EQ(app::check_signed_version("version:0.2.1", "v0.2.0").error().text,
              "the signature was made for version 0.2.1, not the announced version v0.2.0");
}

// The version text and its parsed form are checked together, so the two can't drift apart.
TEST(Configuration, Identity) {
    const auto context = app::build_context();
    EXPECT_EQ(context.identifier, "com.mirevane.app");
    EXPECT_EQ(context.package.name, "Mirevane");
    EXPECT_EQ(context.package.version_text, "0.1.0");
    EXPECT_EQ(context.package.version, (app::Semver{0, 1, 0, "", ""}));
}

// Ports in the origins are carried into the img-src and connect-src entries unchanged. Because no
// script-src is written, scripts fall back to default-src 'self'.
TEST(Configuration, PolicyHasItsFourDirectivesInOrder) {
    const app::Origins origins{"http://app.mirevane.localhost:4321", "http://wallpaper.mirevane.localhost:4321",
                               "http://ipc.mirevane.localhost:4321"};
    const std::string policy = app::content_security_policy(origins);
    EXPECT_EQ(policy,
              "default-src 'self'; img-src 'self' http://wallpaper.mirevane.localhost:4321 data:; "
              "style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.mirevane.localhost:4321");
    EXPECT_EQ(policy.find("script-src"), std::string::npos);
    // With a web view's own origins, which carry no port, the text has its 140 characters.
    EXPECT_EQ(
        app::content_security_policy({"http://app.localhost", "http://wallpaper.localhost", "http://ipc.localhost"})
            .size(),
        140u);
}

// Both lists are compared in full and in order, so adding a window or command fails here. The
// shell::allows call shows that a window command is still denied for a listed window.
TEST(Configuration, CapabilityGrantsOnlyTheEventCommandsToOurTwoWindows) {
    const auto capability = app::build_context().capability;
    EXPECT_EQ(capability.windows, (std::vector<std::string>{"desktop", "settings"}));
    EXPECT_EQ(capability.commands, (std::vector<std::string>{"plugin:event|listen", "plugin:event|unlisten"}));
    EXPECT_TRUE(capability.local_only);
    EXPECT_FALSE(shell::allows(capability, "plugin:window|close", "settings", true));
}

TEST(Configuration, UpdaterSettingsKeepTheirKeysInOrder) {
    const auto updater = app::build_context().updater;
    std::vector<std::string> keys;
    // The keys are compared as a sequence, so both the set of keys and the order items() yields
    // them in are fixed by this test.
    for (const auto& [key, value] : updater.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "requireSignedVersion", "windows"}));
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    const std::string endpoint = updater["endpoints"][0].get<std::string>();
    EXPECT_EQ(endpoint, "https://" + std::string(app::update_host()) + "/updates/mirevane/latest.json");
    // The endpoint must be final: no unexpanded template braces and no query string.
    for (const char* placeholder : {"{{", "?"}) EXPECT_EQ(endpoint.find(placeholder), std::string::npos);
    EXPECT_EQ(updater["requireSignedVersion"], true);
    EXPECT_EQ(updater["windows"], (util::json::Value{{"installMode", "passive"}}));
    EXPECT_FALSE(updater.contains("dangerousInsecureTransportProtocol"));
}

TEST(Configuration, ThePublicKeyIsAMinisignKeyFileInBase64) {
    const std::string pubkey(app::update_pubkey());
    // minisign writes the key id in the comment without leading zeros, so the length varies with
    // the key a build made: whole Base64 groups, not one size.
    ASSERT_FALSE(pubkey.empty());
    // The standard Base64 variant pads to whole four-character groups, so any valid length is a
    // multiple of 4.
    ASSERT_EQ(pubkey.size() % 4, 0u);
    std::vector<unsigned char> raw(pubkey.size());
    std::size_t size = 0;
    // A null set of ignored characters means any whitespace or stray byte makes decoding fail.
    ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), pubkey.data(), pubkey.size(), nullptr, &size, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    // size is the decoded length, which is smaller than raw's capacity.
    const std::string file(raw.begin(), raw.begin() + static_cast<long>(size));
    ASSERT_TRUE(file.starts_with("untrusted comment: minisign public key "));
    const auto line_end = file.find('\n');
    ASSERT_NE(line_end, std::string::npos);
    // This takes the second line. If it has no closing newline, find returns npos, the count
    // becomes huge, and substr clamps it to the rest of the text.
    const std::string key_line = file.substr(line_end + 1, file.find('\n', line_end + 1) - line_end - 1);
    // 64 bytes is room enough; the exact decoded size is checked below.
    std::vector<unsigned char> key(64);
    std::size_t key_size = 0;
    ASSERT_EQ(sodium_base642bin(key.data(), key.size(), key_line.data(), key_line.size(), nullptr, &key_size, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    EXPECT_EQ(key_size, 42u);  // "Ed", the key id and the 32-byte key
    EXPECT_EQ(key[0], 'E');
    EXPECT_EQ(key[1], 'd');
}

// Each .js file is decompressed, hashed with SHA-256 and wrapped as a 'sha256-…' source. Both
// lists are sorted so order is ignored, but counts and duplicates must still agree.
TEST(Configuration, EveryScriptHashSourceMatchesAnEmbeddedScript) {
    // libsodium is initialised before hashing.
    ASSERT_EQ(sodium_init() >= 0, true);
    // The origins here are placeholders; only the files and their hash list are used.
    const auto pages = app::embedded_pages({"http://a", "http://w", "http://i"});
    std::vector<std::string> computed;
    for (const auto& file : pages.files) {
        if (!file.path.ends_with(".js")) continue;
        auto body = shell::brotli_decompress(file.brotli);
        ASSERT_TRUE(body) << file.path;
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body->data()), body->size());
        char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
        computed.push_back("'sha256-" + std::string(base64) + "'");
    }
    std::sort(computed.begin(), computed.end());
    auto listed = pages.script_hashes;
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(computed, listed);
    // 53 is the 8 characters of "'sha256-", plus 44 Base64 characters for 32 bytes (11 groups of
    // 4), plus the closing quote.
    for (const auto& hash : listed) EXPECT_EQ(hash.size(), 53u);
}

TEST(Configuration, WindowsGetTheCompiledInIconAtTheLargeIconSize) {
    const auto context = app::build_context();
    ASSERT_TRUE(context.default_window_icon);
    EXPECT_EQ(context.default_window_icon->width, 32u);
    EXPECT_EQ(context.default_window_icon->height, 32u);
    // 32 × 32 pixels at 4 bytes each is 4096 bytes.
    EXPECT_EQ(context.default_window_icon->rgba.size(), 32u * 32u * 4u);
}

// Four runs: the normal build, a builder that measures its own thread's stack, a builder that
// throws, and a stack size so small the thread can't be created.
TEST(Configuration, IsBuiltOnItsOwnThreadAndEitherFailureIsNamed) {
    const auto built = app::build_context_on_thread();
    ASSERT_TRUE(built) << built.error().text;
    EXPECT_EQ(built->package.version_text, "0.1.0");
    EXPECT_EQ(built->identifier, "com.mirevane.app");
    ASSERT_TRUE(built->default_window_icon);

    std::size_t stack = 0;
    // The builder is replaced by one that reads its own thread's stack size through the GNU
    // pthread_getattr_np extension and returns an empty Context. If that query fails, stack stays
    // 0 and the check below fails.
    const auto measured = app::build_context_on_thread(app::configuration_stack_bytes, [&] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
        return app::Context{};
    });
    ASSERT_TRUE(measured);
    // 8 << 20 is 8,388,608 bytes (8 MiB), the least stack the configuration thread may get.
    EXPECT_GE(stack, std::size_t(8) << 20);

    const auto failed = app::build_context_on_thread(
        app::configuration_stack_bytes, []() -> app::Context { throw std::runtime_error("out of memory"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "building the configuration failed: out of memory");

    // A 1-byte stack is refused when the thread is created, and the system's error text ("Invalid
    // argument") is appended.
    const auto no_thread = app::build_context_on_thread(1);
    ASSERT_FALSE(no_thread);
    EXPECT_EQ(no_thread.error().text, "couldn't start the configuration thread: Invalid argument");
}

}  // namespace
