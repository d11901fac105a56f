/*
 * Checks the pages embedded in the executable against the page build and the list of page files,
 * and tests the embed_pages tool that produces them. EmbeddedPages decodes each embedded file's
 * brotli bytes and compares them with the built files in kPagesDist. It also checks script hash
 * sources, HTML references and thumbnail sizes, and skips when the build carries no pages.
 * EmbedTool builds a small dist folder and list in a temporary directory, runs the tool through
 * the shell, and checks its exit status, standard error and output. libsodium supplies the SHA-256
 * and base64 behind the expected hash sources.
 */
#include "app/embedded_pages.hpp"

#include <gtest/gtest.h>

#include <brotli/decode.h>
#include <sodium.h>
#include <turbojpeg.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "page_build.hpp"
#include "support/paths.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;

namespace {

// The files the pages refer to by name; the executable serves exactly these.
const std::vector<std::string> kPageFiles = {
    "/index.html",
    "/settings.html",
    "/assets/main-BwSaqIOK.js",
    "/assets/main-DZ7kZRXF.css",
    "/assets/settings-BMncPHbH.js",
    "/assets/settings-CAFth1Hf.css",
    "/assets/useLook-DQH7e9hp.js",
    "/assets/dunes-dark-BDYe9HJp.jpg",
    "/assets/dunes-light-COgYgxTI.jpg",
    "/assets/pine-lake-dark-DgKrerEg.jpg",
    "/assets/pine-lake-light-D_AFJ7P0.jpg",
    "/assets/ridges-dark-ZlftNT5k.jpg",
    "/assets/ridges-light-BI4NpOWQ.jpg",
    "/assets/sakura-dark-DDXSIWux.jpg",
    "/assets/sakura-light-DlZADufJ.jpg",
};

// A file that won't open fails the current test but still answers an empty string, so callers go
// on and fail on their comparison.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parent folders first, so nested paths under a fresh dist folder can be written
// directly.
void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Feeds the whole input at once and drains output 64 KiB at a time while the decoder asks for more
// room. Truncated input ends the loop with NEEDS_MORE_INPUT, and corrupt input ends it with an
// error. Either fails the check below, yet the bytes decoded so far are still returned.
std::string unbrotli(std::span<const std::uint8_t> data) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::string out;
    size_t in_left = data.size();
    const std::uint8_t* in = data.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buffer[65536];
        size_t out_left = sizeof buffer;
        std::uint8_t* next = buffer;
        result = BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, &next, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - out_left);
    }
    BrotliDecoderDestroyInstance(state);
    EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
    return out;
}

// Builds a content-security-policy hash source: the SHA-256 of the bytes in standard base64,
// quoted as 'sha256-…'. 32 bytes give 44 base64 characters, so the whole string is 8 + 44 + 1 = 53
// characters; the buffer also holds the terminating NUL.
std::string hash_source(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + base64 + "'";
}

// Answers paths relative to dir with forward slashes and a leading slash, the same form as
// kPageFiles, with folders left out.
std::set<std::string> files_under(const fs::path& dir) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (!entry.is_directory()) found.insert("/" + fs::relative(entry.path(), dir).generic_string());
    return found;
}

// Linear search over the embedded set; answers nullptr when the path isn't embedded.
const app::EmbeddedFile* find_file(std::string_view path) {
    for (const auto& file : app::embedded_files())
        if (file.path == path) return &file;
    return nullptr;
}

class EmbeddedPages : public ::testing::Test {
protected:
    // sodium_init must succeed before hash_source is used. An empty kPagesDist means the build has
    // no pages, so the test is skipped.
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        if (std::string_view(kPagesDist).empty()) GTEST_SKIP() << "built with the page build turned off";
        dist_ = kPagesDist;
    }
    fs::path dist_;
};

TEST(PageFilesList, NamesTheFilesThePagesReferTo) {
    // The list holds paths without the leading slash; adding it lets the list be compared in order
    // with kPageFiles.
    const auto list = nlohmann::json::parse(read_bytes(fs::path(MIREVANE_SOURCE_DIR) / "web/page-files.json"));
    std::vector<std::string> paths;
    for (const auto& item : list) paths.push_back("/" + item.get<std::string>());
    EXPECT_EQ(paths, kPageFiles);
}

// The embedded set must keep the list's order, while the built folder is compared as a set, since
// directory iteration order is unspecified.
TEST_F(EmbeddedPages, HoldExactlyTheBuiltFiles) {
    std::vector<std::string> embedded;
    for (const auto& file : app::embedded_files()) embedded.emplace_back(file.path);
    EXPECT_EQ(embedded, kPageFiles);
    EXPECT_EQ(files_under(dist_), std::set<std::string>(kPageFiles.begin(), kPageFiles.end()));
}

TEST_F(EmbeddedPages, DecompressToTheBuiltBytes) {
    for (const auto& file : app::embedded_files()) {
        SCOPED_TRACE(std::string(file.path));
        // substr(1) drops the leading slash so the path joins under dist_.
        const std::string built = read_bytes(dist_ / std::string(file.path.substr(1)));
        ASSERT_FALSE(built.empty());
        EXPECT_EQ(unbrotli(file.brotli), built);
        // Compressed data may exceed the original only slightly, as for files that barely
        // compress; 16 bytes is the slack allowed.
        EXPECT_LT(file.brotli.size(), built.size() + 16);
    }
}

// script_hash_sources must answer one source per script, in this order, each hashing the built
// file's bytes.
TEST_F(EmbeddedPages, ScriptHashSourcesMatchTheBuiltScripts) {
    const std::vector<std::string> scripts = {"assets/main-BwSaqIOK.js", "assets/settings-BMncPHbH.js",
                                              "assets/useLook-DQH7e9hp.js"};
    const auto sources = app::script_hash_sources();
    ASSERT_EQ(sources.size(), scripts.size());
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE(scripts[i]);
        EXPECT_EQ(sources[i], hash_source(read_bytes(dist_ / scripts[i])));
        EXPECT_EQ(sources[i].size(), 53u);
    }
}

// The policy allows no inline script, and a page that names a file the executable doesn't carry
// would get the layer page instead.
TEST_F(EmbeddedPages, PagesLoadOnlyEmbeddedFilesAndHoldNoInlineScript) {
    struct Case {
        std::string page, script, style;
    };
    const std::vector<Case> cases = {
        {"/index.html", "/assets/main-BwSaqIOK.js", "/assets/main-DZ7kZRXF.css"},
        {"/settings.html", "/assets/settings-BMncPHbH.js", "/assets/settings-CAFth1Hf.css"},
    };
    // Group 1 holds a tag's attributes and group 2 its body, matched lazily so each match ends at
    // its own closing tag.
    const std::regex script_tag(R"(<script\b([^>]*)>([\s\S]*?)</script>)");
    // Catches every src or href value, the modulepreload link's included, so each must name an
    // embedded file.
    const std::regex reference(R"((?:src|href)="([^"]*)\")");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const auto* file = find_file(c.page);
        ASSERT_NE(file, nullptr);
        const std::string html = unbrotli(file->brotli);

        // Each page must carry exactly one script tag, loading its own script by src with an empty
        // body.
        int scripts = 0;
        for (std::sregex_iterator it(html.begin(), html.end(), script_tag), end; it != end; ++it) {
            ++scripts;
            EXPECT_NE((*it)[1].str().find("src=\"" + c.script + "\""), std::string::npos) << it->str();
            EXPECT_TRUE((*it)[2].str().empty()) << it->str();
        }
        EXPECT_EQ(scripts, 1);
        EXPECT_NE(html.find("<link rel=\"modulepreload\" crossorigin href=\"/assets/useLook-DQH7e9hp.js\">"),
                  std::string::npos);
        EXPECT_NE(html.find("href=\"" + c.style + "\""), std::string::npos);
        EXPECT_EQ(html.find("<style"), std::string::npos);
        EXPECT_NE(html.find("<html lang=\"en-GB\">"), std::string::npos);
        EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
        for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it)
            EXPECT_NE(find_file((*it)[1].str()), nullptr) << (*it)[1].str();
    }
}

// Counts non-overlapping occurrences by resuming the search just past each match, so "aa" in
// "aaaa" counts 2.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// React lives once, in the module both pages load; the tide previews travel inside the settings
// script, since the executable carries no file for them.
TEST_F(EmbeddedPages, ReactSitsInTheSharedModuleAndTidePreviewsAreInlined) {
    // The test takes this string's presence in a bundle as that bundle carrying React.
    const std::string react_marker = "react.transitional.element";
    const std::string main = unbrotli(find_file("/assets/main-BwSaqIOK.js")->brotli);
    const std::string settings = unbrotli(find_file("/assets/settings-BMncPHbH.js")->brotli);
    const std::string shared = unbrotli(find_file("/assets/useLook-DQH7e9hp.js")->brotli);
    EXPECT_EQ(count_of(main, react_marker), 0u);
    EXPECT_EQ(count_of(settings, react_marker), 0u);
    EXPECT_GE(count_of(shared, react_marker), 1u);
    EXPECT_NE(main.find("./useLook-DQH7e9hp.js"), std::string::npos);
    EXPECT_NE(settings.find("./useLook-DQH7e9hp.js"), std::string::npos);
    // The settings script must hold exactly two inline JPEG data URLs.
    EXPECT_EQ(count_of(settings, "data:image/jpeg;base64,"), 2u);
}

TEST_F(EmbeddedPages, ThumbnailsAre384By165Jpegs) {
    // Only headers are read, so no output buffer is needed. Eight .jpg files are expected,
    // matching the eight in kPageFiles.
    tjhandle tj = tjInitDecompress();
    ASSERT_NE(tj, nullptr);
    int count = 0;
    for (const auto& file : app::embedded_files()) {
        if (!file.path.ends_with(".jpg")) continue;
        SCOPED_TRACE(std::string(file.path));
        ++count;
        const std::string jpeg = unbrotli(file.brotli);
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        ASSERT_EQ(tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &width,
                                      &height, &subsampling, &colourspace),
                  0);
        EXPECT_EQ(width, 384);
        EXPECT_EQ(height, 165);
    }
    tjDestroy(tj);
    EXPECT_EQ(count, 8);
}

// The embedding tool, run on small page builds of our own.
class EmbedTool : public ::testing::Test {
protected:
    // Writes a four-file dist folder and a matching list. RefusesABuildThatDiffersFromTheList
    // calls it again to restore this state before each case.
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        ASSERT_TRUE(fs::exists(kEmbedPagesTool)) << kEmbedPagesTool;
        dist_ = dir_.path() / "dist";
        list_ = dir_.path() / "page-files.json";
        out_ = dir_.path() / "out" / "embedded_pages.cpp";
        write_bytes(dist_ / "index.html", "<!doctype html><title>t</title>");
        write_bytes(dist_ / "assets/a-1.js", "console.log(1);");
        write_bytes(dist_ / "assets/b-2.css", "body{}");
        write_bytes(dist_ / "assets/c-3.js", "export const c = 3;");
        write_bytes(list_, R"(["index.html", "assets/a-1.js", "assets/b-2.css", "assets/c-3.js"])");
    }

    // Runs the tool and answers its exit status; its standard error goes to errors().
    int run(const std::string& arguments) {
        // Each path is wrapped in single quotes for the shell, and the tool's standard error is
        // redirected to a file that errors() reads back.
        const std::string command =
            std::string("'") + kEmbedPagesTool + "' " + arguments + " 2>'" + (dir_.path() / "stderr").string() + "'";
        const int status = std::system(command.c_str());
        // An exit by signal answers -1, which matches none of the expected statuses.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int run_default() { return run("'" + dist_.string() + "' '" + list_.string() + "' '" + out_.string() + "'"); }
    std::string errors() { return read_bytes(dir_.path() / "stderr"); }

    testing_support::TempDir dir_;
    fs::path dist_, list_, out_;
};

// Hash sources are written only for the .js files, a-1 before c-3 as the list orders them, and
// none for the stylesheet. Every listed path appears as a quoted string.
TEST_F(EmbedTool, WritesEveryFileAndTheScriptsHashesInListOrder) {
    ASSERT_EQ(run_default(), 0) << errors();
    const std::string source = read_bytes(out_);
    const auto a = source.find(hash_source("console.log(1);"));
    const auto c = source.find(hash_source("export const c = 3;"));
    EXPECT_NE(a, std::string::npos);
    EXPECT_NE(c, std::string::npos);
    EXPECT_LT(a, c);
    EXPECT_EQ(source.find(hash_source("body{}")), std::string::npos);
    for (const char* path : {"\"/index.html\"", "\"/assets/a-1.js\"", "\"/assets/b-2.css\"", "\"/assets/c-3.js\""})
        EXPECT_NE(source.find(path), std::string::npos) << path;
}

TEST_F(EmbedTool, RefusesABuildThatDiffersFromTheList) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dist, const fs::path& list)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing file", [](const fs::path& d, const fs::path&) { fs::remove(d / "assets/c-3.js"); },
         "missing assets/c-3.js"},
        {"extra file", [](const fs::path& d, const fs::path&) { write_bytes(d / "assets/d-4.js", "x"); },
         "unexpected assets/d-4.js"},
        {"list not JSON", [](const fs::path&, const fs::path& l) { write_bytes(l, "[\"index.html\""); },
         "isn't a JSON list of paths"},
        {"list of numbers", [](const fs::path&, const fs::path& l) { write_bytes(l, "[1, 2]"); },
         "holds an entry that isn't a path"},
        {"path listed twice",
         [](const fs::path&, const fs::path& l) {
             write_bytes(l, R"(["index.html", "index.html", "assets/a-1.js", "assets/b-2.css", "assets/c-3.js"])");
         },
         "lists a path twice"},
        {"no build folder", [](const fs::path& d, const fs::path&) { fs::remove_all(d); },
         "isn't a folder of built pages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh dist folder and list with no output folder, so the
        // no-output check can't be satisfied or spoiled by an earlier case.
        fs::remove_all(dist_);
        SetUp();
        fs::remove_all(out_.parent_path());
        c.change(dist_, list_);
        EXPECT_EQ(run_default(), 1);
        EXPECT_NE(errors().find(c.message), std::string::npos) << errors();
        EXPECT_FALSE(fs::exists(out_));
    }
}

// One line names all the differences. Missing names come as assets/c-3.js before index.html, the
// reverse of the list order, and the unexpected ones follow.
TEST_F(EmbedTool, NamesEveryMissingAndExtraFileInOneLine) {
    fs::remove(dist_ / "assets/c-3.js");
    fs::remove(dist_ / "index.html");
    write_bytes(dist_ / "assets/d-4.js", "x");
    EXPECT_EQ(run_default(), 1);
    EXPECT_EQ(errors(), dist_.string() +
                            " doesn't match page-files.json: missing assets/c-3.js, index.html; "
                            "unexpected assets/d-4.js.\n");
}

// A refused build must leave the previous output byte for byte as it was.
TEST_F(EmbedTool, KeepsTheOldOutputWhenTheBuildIsRefused) {
    ASSERT_EQ(run_default(), 0) << errors();
    const std::string before = read_bytes(out_);
    fs::remove(dist_ / "index.html");
    EXPECT_EQ(run_default(), 1);
    EXPECT_EQ(read_bytes(out_), before);
}

TEST_F(EmbedTool, EmptySetForABuildWithoutPages) {
    // --empty takes only the output path and writes a source whose two functions both answer empty
    // sets.
    ASSERT_EQ(run("--empty '" + out_.string() + "'"), 0) << errors();
    const std::string source = read_bytes(out_);
    EXPECT_NE(source.find("embedded_files() { return {}; }"), std::string::npos);
    EXPECT_NE(source.find("script_hash_sources() { return {}; }"), std::string::npos);
}

TEST_F(EmbedTool, WrongArgumentsShowUsage) {
    // A single argument matches neither form the tool accepts, so it exits with 2 and prints its
    // usage line.
    EXPECT_EQ(run("only-one"), 2);
    EXPECT_NE(errors().find("usage: embed_pages"), std::string::npos);
}

}  // namespace
