/*
 * Checks the platform resource files against the program's own configuration. The resource script
 * must carry the product name and version, with the icon and manifest paths taken from the same
 * folder. The manifest may hold only its common-controls dependency. The .ico file's directory
 * must describe six PNG images laid end to end. The file must also be byte for byte the icon
 * embedded in the program.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/icon.hpp"
#include "windows_resources.hpp"

namespace {

namespace fs = std::filesystem;

// An unreadable file gives an empty string, which the callers' emptiness checks catch.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads bytes (1 to 4) little-endian, building from the highest byte down.
std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | std::uint8_t(b[at + i]);
    return v;
}

// Reads 4 bytes big-endian, as PNG stores its header sizes.
std::uint32_t be32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | std::uint8_t(b[at + i]);
    return v;
}

// The folder comes from the included resources header.
const fs::path kDir = kWindowsResourcesDir;

TEST(WindowsResources, VersionBlockCarriesTheProgramsIdentity) {
    const std::string rc = read(kDir / "mirevane.rc");
    ASSERT_FALSE(rc.empty());
    const std::string name(app::product_name), version(app::version_text);
    const std::vector<std::string> lines = {
        "FILEVERSION 0,1,0,0",
        "PRODUCTVERSION 0,1,0,0",
        "BLOCK \"000004b0\"",  // language 0, code page 1200
        "VALUE \"CompanyName\", \"" + name + "\"",
        "VALUE \"FileDescription\", \"" + name + "\"",
        "VALUE \"ProductName\", \"" + name + "\"",
        "VALUE \"FileVersion\", \"" + version + "\"",
        "VALUE \"ProductVersion\", \"" + version + "\"",
        "VALUE \"Translation\", 0x0, 1200",
        "LANGUAGE 9, 1",  // US English, 1033
        "32512 ICON \"" + (kDir / "mirevane.ico").string() + "\"",
        "1 24 \"" + (kDir / "mirevane.exe.manifest").string() + "\"",
    };
    // Each line must be followed by a newline, so a line with trailing text doesn't match.
    for (const auto& line : lines) EXPECT_NE(rc.find(line + "\n"), std::string::npos) << line;
    // Exactly five strings in the one string table.
    const std::regex value(R"(VALUE "[A-Za-z]+", ")");
    EXPECT_EQ(std::distance(std::sregex_iterator(rc.begin(), rc.end(), value), std::sregex_iterator()), 5);
    EXPECT_EQ(name, "Mirevane");
    EXPECT_EQ(version, "0.1.0");
}

TEST(WindowsResources, ManifestHoldsOnlyTheCommonControlsDependency) {
    const std::string manifest = read(kDir / "mirevane.exe.manifest");
    ASSERT_FALSE(manifest.empty());
    std::vector<std::string> elements;
    // A letter must follow "<", so closing tags ("</") and the XML declaration ("<?") aren't
    // collected.
    const std::regex tag(R"(<([A-Za-z]+))");
    for (auto it = std::sregex_iterator(manifest.begin(), manifest.end(), tag); it != std::sregex_iterator(); ++it)
        elements.push_back((*it)[1]);
    EXPECT_EQ(elements, (std::vector<std::string>{"assembly", "dependency", "dependentAssembly", "assemblyIdentity"}));
    for (const char* attribute :
         {R"(type="win32")", R"(name="Microsoft.Windows.Common-Controls")", R"(version="6.0.0.0")",
          R"(processorArchitecture="*")", R"(publicKeyToken="6595b64144ccf1df")", R"(language="*")",
          R"(xmlns="urn:schemas-microsoft-com:asm.v1")", R"(manifestVersion="1.0")"})
        EXPECT_NE(manifest.find(attribute), std::string::npos) << attribute;
}

TEST(WindowsResources, IconGroupHoldsSixPngImagesAndIsTheOneCompiledIn) {
    const std::string ico = read(kDir / "mirevane.ico");
    // Header fields: reserved 0, type 1 for an icon, then the image count.
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(le(ico, 0, 2), 0u);
    EXPECT_EQ(le(ico, 2, 2), 1u);  // an icon
    ASSERT_EQ(le(ico, 4, 2), 6u);
    ASSERT_GE(ico.size(), 6u + 6 * 16);
    const std::uint32_t sides[] = {16, 24, 32, 48, 64, 256};
    // Directory entries are 16 bytes each, so the first image starts at 6 + 96 = 102.
    std::size_t next = 6 + 6 * 16;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(sides[i]);
        const std::size_t at = 6 + 16 * i;
        // Width and height take one byte each, so 256 is stored as 0.
        const std::uint32_t stored = sides[i] == 256 ? 0 : sides[i];
        EXPECT_EQ(std::uint8_t(ico[at]), stored);
        EXPECT_EQ(std::uint8_t(ico[at + 1]), stored);
        EXPECT_EQ(le(ico, at + 4, 2), 1u);   // planes
        EXPECT_EQ(le(ico, at + 6, 2), 32u);  // bits a pixel
        const std::uint32_t size = le(ico, at + 8, 4), offset = le(ico, at + 12, 4);
        // The images follow the directory, one after the other, and end with the file.
        EXPECT_EQ(offset, next);
        ASSERT_LE(std::size_t(offset) + size, ico.size());
        // Each image must start where the previous one ended, and the last must end at the file's
        // end.
        next = offset + size;
        const std::string png = ico.substr(offset, size);
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(be32(png, 16), sides[i]);
        EXPECT_EQ(be32(png, 20), sides[i]);
    }
    EXPECT_EQ(next, ico.size());
    const auto embedded = app::embedded_icon();
    // The file must match the compiled-in group byte for byte.
    EXPECT_EQ(ico, std::string(embedded.begin(), embedded.end()));
}

}  // namespace
