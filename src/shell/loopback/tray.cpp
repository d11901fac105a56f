/*
 * Shows the tray as two owner-only files in the runtime folder, a JSON menu and a PNG icon.
 * plain_png encodes RGBA pixels as a PNG whose zlib data is stored uncompressed, using the CRC and
 * Adler checksums computed here. TrayFiles::show writes a change of look at once through write,
 * but a change in whether the menu is open only waits in pending_, for a single write_pending run
 * that later_ schedules. written_ records what the files hold, so the icon is rewritten only when
 * it changed, and it is reset whenever a write fails or the files are removed.
 */
#include "shell/loopback/tray.hpp"

#include <array>
#include <cstdint>
#include <system_error>
#include <utility>

#include "util/files.hpp"
#include "util/json.hpp"

namespace shell::loopback {
namespace {

// The CRC-32 lookup table for PNG chunks, one entry per byte value, built once by shifting each
// byte through eight steps.
const std::array<std::uint32_t, 256> crc_table = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

// Big-endian, as PNG wants: 13 is written as the bytes 00 00 00 0D.
void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    // The length counts only the data, but the CRC covers the type and the data; IEND gets length
    // 0 and a CRC over its four type bytes alone.
    const std::string typed = std::string(type, 4) + data;
    std::uint32_t crc = 0xffffffffu;
    for (const unsigned char c : typed) crc = crc_table[(crc ^ c) & 0xff] ^ (crc >> 8);
    out += typed;
    put32(out, crc ^ 0xffffffffu);
}

}  // namespace

std::string plain_png(const TrayImage& image) {
    // Every row starts with filter type 0 (none).
    std::string raw;
    // Four bytes a pixel, so a 16-pixel-wide row is 64 bytes, and 65 in raw with its filter byte.
    const std::size_t row = std::size_t{image.width} * 4;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        raw += '\0';
        const std::size_t at = y * row;
        // Rows that rgba is too short to fill are written as zeros, so the data always matches the
        // size IHDR declares.
        if (at + row <= image.rgba.size())
            raw.append(reinterpret_cast<const char*>(image.rgba.data()) + at, row);
        else
            raw.append(row, '\0');
    }
    // zlib: header, stored blocks of at most 65535 bytes, Adler-32.
    std::string z = "\x78\x01";
    std::size_t pos = 0;
    // A do-while, so a zero-height image still gets one final block of length 0. Each block header
    // is the final flag, then the length and its complement, low byte first; 70000 raw bytes make
    // a 65535-byte block and a final one of 4465.
    do {
        const std::size_t len = std::min<std::size_t>(65535, raw.size() - pos);
        const bool last = pos + len == raw.size();
        z += static_cast<char>(last ? 1 : 0);
        z += static_cast<char>(len & 0xff);
        z += static_cast<char>(len >> 8);
        z += static_cast<char>(~len & 0xff);
        z += static_cast<char>((~len >> 8) & 0xff);
        z.append(raw, pos, len);
        pos += len;
    } while (pos < raw.size());
    // Adler-32 runs over the uncompressed bytes and is appended big-endian after the last block.
    std::uint32_t a = 1, b = 0;
    for (const unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);

    std::string ihdr;
    put32(ihdr, image.width);
    put32(ihdr, image.height);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

namespace {

util::Result<void> write_icon(const std::filesystem::path& folder, const TrayImage& icon) {
    return util::save_atomic(folder / tray_icon_file, plain_png(icon), util::Access::OwnerOnly);
}

util::Result<void> write_menu(const std::filesystem::path& folder, const TrayMenu& menu) {
    // Separators carry only their flag; other items carry their id and text.
    util::json::Value items = util::json::Value::array();
    for (const auto& item : menu.items) {
        if (item.separator)
            items.push_back(util::json::Value::object({{"separator", true}}));
        else
            items.push_back(util::json::Value::object({{"id", item.id}, {"text", item.text}}));
    }
    // tray.json names the icon by file name and gives its size, so a reader needs no second
    // lookup.
    const util::json::Value file = util::json::Value::object({
        {"id", menu.id},
        {"tooltip", menu.tooltip},
        {"icon", tray_icon_file},
        {"iconSize", util::json::Value::array({menu.icon.width, menu.icon.height})},
        {"menuOnLeftClick", menu.menu_on_left_click},
        {"menuOpen", menu.menu_open},
        {"items", std::move(items)},
    });
    return util::save_atomic(folder / tray_file, util::json::pretty(file), util::Access::OwnerOnly);
}

// The same tray but for whether its menu is open.
bool same_look(const TrayMenu& a, const TrayMenu& b) {
    return a.id == b.id && a.tooltip == b.tooltip && a.items == b.items && a.icon == b.icon &&
           a.menu_on_left_click == b.menu_on_left_click;
}

}  // namespace

util::Result<void> write_tray(const std::filesystem::path& folder, const TrayMenu& menu) {
    // The image first, so a reader of tray.json always finds the icon it names.
    if (auto saved = write_icon(folder, menu.icon); !saved) return saved;
    return write_menu(folder, menu);
}

void remove_tray(const std::filesystem::path& folder) {
    std::error_code ignored;
    // Errors are ignored, so removing files that are already gone is not a failure.
    std::filesystem::remove(folder / tray_file, ignored);
    std::filesystem::remove(folder / tray_icon_file, ignored);
}

util::Result<void> TrayFiles::show(const TrayMenu& menu) {
    std::lock_guard lock(mutex_);
    // Same look means only menu_open can differ. The newest menu replaces any pending one, and
    // only the first of a run asks later_ to run write_pending; if later_ answers false, control
    // falls through and the menu is written now.
    if (written_ && same_look(*written_, menu)) {
        const bool queued = pending_.has_value();
        pending_ = menu;
        if (queued) return {};
        if (later_([weak = weak_from_this()] {
                if (const auto self = weak.lock()) self->write_pending();
            }))
            return {};
    }
    // This is the newest menu: a rewrite still pending has nothing left to write.
    pending_.reset();
    return write(menu);
}

void TrayFiles::remove() {
    std::lock_guard lock(mutex_);
    pending_.reset();
    written_.reset();
    remove_tray(folder_);
}

util::Result<void> TrayFiles::write(const TrayMenu& menu) {
    // written_ is cleared before writing, so after a failure nothing matches same_look and the
    // next show writes the whole tray at once.
    const bool same_icon = written_ && written_->icon == menu.icon;
    // Unknown after a failure: the next change is written whole, and at once.
    written_.reset();
    // An unchanged icon rewrites only tray.json; otherwise write_tray writes the image and then
    // the menu.
    auto saved = same_icon ? write_menu(folder_, menu) : write_tray(folder_, menu);
    if (saved) written_ = menu;
    return saved;
}

void TrayFiles::write_pending() {
    std::lock_guard lock(mutex_);
    // remove() clears pending_, so a rewrite that runs after it finds nothing to write.
    if (!pending_) return;
    const TrayMenu menu = std::move(*pending_);
    pending_.reset();
    // A queued open and close that cancel out need no write: the files last showed the menu
    // closed, and the newest pending menu is closed too.
    if (written_ && written_->menu_open == menu.menu_open) return;
    (void)write(menu);
}

}  // namespace shell::loopback
