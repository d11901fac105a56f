/*
 * Tests shell::serve_page against a small site whose files are Brotli-compressed at test time by
 * PageSet. PageSet's deques own the path strings and compressed bytes that the Pages entries refer
 * to. small_site adds six files, three script hashes and a base policy. The tests then check which
 * file answers each request path, its content type, the policy attached to HTML answers, the 404
 * and 500 failure statuses, and that a client accepting Brotli receives the stored compressed
 * bytes unchanged.
 */
#include "shell/pages.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>

namespace {

// Compressed copies kept alive for the Pages' spans.
class PageSet {
public:
    void add(std::string path, const std::string& content) {
        // Sized to Brotli's worst-case bound. `size` goes in as the buffer's capacity and comes
        // back as the bytes actually written, so the resize below trims the buffer to the real
        // stream.
        std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
        std::size_t size = out.size();
        EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                          content.size(), reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                                          out.data()));
        out.resize(size);
        paths_.push_back(std::move(path));
        bytes_.push_back(std::move(out));
        // Each entry refers to the deques' last elements. deque::push_back never moves existing
        // elements, so entries added earlier keep pointing at live data.
        pages.files.push_back({paths_.back(), bytes_.back()});
    }
    // Stores the bytes exactly as given, uncompressed, so a test can supply a stream that fails to
    // decode.
    void add_raw(std::string path, std::vector<std::uint8_t> raw) {
        paths_.push_back(std::move(path));
        bytes_.push_back(std::move(raw));
        pages.files.push_back({paths_.back(), bytes_.back()});
    }
    shell::Pages pages;

private:
    std::deque<std::string> paths_;
    std::deque<std::vector<std::uint8_t>> bytes_;
};

PageSet small_site() {
    PageSet site;
    site.add("/index.html", "<p>layer</p>");
    site.add("/settings.html", "<p>settings</p>");
    site.add("/assets/main-BwSaqIOK.js", "console.log(1)");
    site.add("/assets/main-DZ7kZRXF.css", "body{}");
    site.add("/assets/dunes-dark-BDYe9HJp.jpg", "\xFF\xD8\xFFjpeg");
    site.add("/docs/index.html", "<p>docs</p>");
    // The policy test expects this policy followed by a script-src of 'self' and these three
    // hashes, in this order.
    site.pages.script_hashes = {"'sha256-a'", "'sha256-b'", "'sha256-c'"};
    site.pages.policy =
        "default-src 'self'; img-src 'self' http://wallpaper.mirevane.localhost:9 data:; style-src 'self' "
        "'unsafe-inline'; connect-src ipc: http://ipc.mirevane.localhost:9";
    return site;
}

TEST(PageServing, PathsAndTheirFallbacks) {
    const auto site = small_site();
    struct Case {
        const char* request;
        const char* answered;
        const char* body;
        const char* type;
    };
    // Answered paths carry no leading slash. A directory-like request maps to its .html file or to
    // its index.html: "/settings/" gives settings.html and "/docs" gives docs/index.html. Unknown
    // paths, including ones climbing out with "..", fall back to index.html with status 200. An
    // escaped %2F is decoded before the lookup.
    const Case cases[] = {
        {"/", "index.html", "<p>layer</p>", "text/html"},
        {"", "index.html", "<p>layer</p>", "text/html"},
        {"/index.html", "index.html", "<p>layer</p>", "text/html"},
        {"/settings", "settings.html", "<p>settings</p>", "text/html"},
        {"/settings/", "settings.html", "<p>settings</p>", "text/html"},
        {"/settings.html", "settings.html", "<p>settings</p>", "text/html"},
        {"/docs", "docs/index.html", "<p>docs</p>", "text/html"},
        {"/nothing/here", "index.html", "<p>layer</p>", "text/html"},
        {"/../../etc/passwd", "index.html", "<p>layer</p>", "text/html"},
        {"/assets/main-BwSaqIOK.js", "assets/main-BwSaqIOK.js", "console.log(1)", "text/javascript"},
        {"/assets%2Fmain-DZ7kZRXF.css", "assets/main-DZ7kZRXF.css", "body{}", "text/css"},
        {"/assets/dunes-dark-BDYe9HJp.jpg", "assets/dunes-dark-BDYe9HJp.jpg", "\xFF\xD8\xFFjpeg", "image/jpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto answer = shell::serve_page(site.pages, c.request);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.path, c.answered);
        EXPECT_EQ(answer.body, c.body);
        EXPECT_EQ(answer.content_type, c.type);
    }
}

TEST(PageServing, ThePolicyGoesWithHtmlOnlyWithAScriptSrcOfAllThreeHashes) {
    const auto site = small_site();
    const std::string expected =
        "default-src 'self'; img-src 'self' http://wallpaper.mirevane.localhost:9 data:; style-src 'self' "
        "'unsafe-inline'; connect-src ipc: http://ipc.mirevane.localhost:9; script-src 'self' 'sha256-a' "
        "'sha256-b' 'sha256-c'";
    // "/whatever" has no file and is answered by the index.html fallback, which still carries the
    // policy.
    for (const char* path : {"/", "/settings", "/whatever"}) {
        SCOPED_TRACE(path);
        const auto answer = shell::serve_page(site.pages, path);
        ASSERT_TRUE(answer.policy);
        EXPECT_EQ(*answer.policy, expected);
    }
    // Script, stylesheet and image answers carry no policy at all.
    for (const char* path :
         {"/assets/main-BwSaqIOK.js", "/assets/main-DZ7kZRXF.css", "/assets/dunes-dark-BDYe9HJp.jpg"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(shell::serve_page(site.pages, path).policy);
    }
}

TEST(PageServing, NoPagesAtAllAnswers404AndADamagedFileAnError) {
    shell::Pages empty;
    EXPECT_EQ(shell::serve_page(empty, "/").status, 404);

    PageSet broken;
    // These raw bytes don't form a decodable stream. A failed decode gives 500 and no policy, even
    // for an HTML path.
    broken.add_raw("/index.html", {0x1b, 0xff, 0xff, 0xff, 0x00});
    const auto answer = shell::serve_page(broken.pages, "/");
    EXPECT_EQ(answer.status, 500);
    EXPECT_FALSE(answer.policy);

    PageSet truncated;
    truncated.add("/index.html", std::string(5000, 'x') + "tail");
    // Keeps only the first half of the compressed stream, so decoding runs out of input before the
    // end, and this must also be reported as 500.
    truncated.pages.files[0].brotli = truncated.pages.files[0].brotli.first(truncated.pages.files[0].brotli.size() / 2);
    EXPECT_EQ(shell::serve_page(truncated.pages, "/").status, 500);
}

TEST(PageServing, DecompressesLargeFilesWhole) {
    PageSet site;
    std::string big;
    // Builds 50,000 numbers of up to three digits, each followed by a comma; for example, i = 1
    // gives 7919 % 1000 = 919 and "919,". The repetitive text decompresses to far more than its
    // compressed size, and the whole body must still come back.
    for (int i = 0; i < 50000; ++i) big += std::to_string(i * 7919 % 1000) + ",";
    site.add("/index.html", big);
    EXPECT_EQ(shell::serve_page(site.pages, "/").body, big);
}

TEST(PageServing, AClientThatTakesBrotliGetsTheEmbeddedBytesAsTheyAre) {
    PageSet site = small_site();
    // files[1] is settings.html, the second file small_site adds.
    const auto& embedded = site.pages.files[1].brotli;
    // The third argument says the client accepts Brotli. The answer is then flagged brotli but
    // keeps the same path, type and policy as a plain request.
    const auto kept = shell::serve_page(site.pages, "/settings", true);
    EXPECT_TRUE(kept.brotli);
    EXPECT_EQ(kept.path, "settings.html");
    EXPECT_EQ(kept.content_type, "text/html");
    EXPECT_TRUE(kept.policy);
    EXPECT_EQ(kept.body, std::string(embedded.begin(), embedded.end()));
    const auto plain = shell::serve_page(site.pages, "/settings");
    EXPECT_FALSE(plain.brotli);
    EXPECT_EQ(plain.body, "<p>settings</p>");
    // The fallback to the layer page hands out its bytes the same way.
    const auto& index = site.pages.files[0].brotli;
    EXPECT_EQ(shell::serve_page(site.pages, "/missing", true).body, std::string(index.begin(), index.end()));
}

}  // namespace
