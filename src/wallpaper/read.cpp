/*
 * Finds the display the layer covers, asks the desktop wallpaper object for its image, position
 * and background colour, and turns that into a versioned Info that is served through `current` and
 * sent through `emit`. `describe` gathers those facts. `read` compares them with the image last
 * shown in ReadState and reads the file only when they differ. `publish_error` clears what is
 * served and reports each new error text once. The desktop object in ReadState is made on first
 * use and dropped after any failed call, so the next tick makes it again.
 */
#include <system_error>

#include "util/ascii.hpp"
#include "util/diag.hpp"
#include "util/files.hpp"
#include "wallpaper.hpp"
#include "wallpaper/shrink.hpp"

namespace wallpaper {
namespace {

namespace fs = std::filesystem;

// `read` never shrinks these fits, and a move into or out of this group changes the served bytes,
// so it also forces a new version.
bool tiled_or_centred(Fit fit) { return fit == Fit::Tile || fit == Fit::Center; }

// Maps GetPosition's number to a fit; an unknown number gives none, which `describe` reports as an
// error.
std::optional<Fit> fit_of(std::int32_t position) {
    switch (position) {
        case 0: return Fit::Center;
        case 1: return Fit::Tile;
        case 2: return Fit::Stretch;
        case 3: return Fit::Fit;
        case 4: return Fit::Fill;
        case 5: return Fit::Span;
        default: return std::nullopt;
    }
}

// "#rrggbb" from 0x00BBGGRR.
std::string colour_text(std::uint32_t colour) {
    // The low byte is red: 0x00336699 gives the bytes 0x99, 0x66, 0x33, in red, green, blue order.
    const std::uint8_t rgb[] = {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                                static_cast<std::uint8_t>(colour >> 16)};
    return "#" + util::ascii::hex_text(rgb);
}

// Steps 1 to 7: the description of what the layer's display shows, or the error's text.
util::Result<Described> describe(ReadState& state, const ReadServices& services, const platform::Rect& monitor,
                                 const platform::Rect& target) {
    if (!state.desktop) {
        if (!services.make)
            return util::Error{"CoCreateInstance(DesktopWallpaper) failed: there's no desktop wallpaper"};
        auto made = services.make();
        if (!made) return util::Error{"CoCreateInstance(DesktopWallpaper) failed: " + made.error().text};
        state.desktop = std::move(*made);
    }
    platform::DesktopWallpaper& desktop = *state.desktop;
    // After a failed call the object is made again at the next tick.
    const auto release = [&](std::string text) {
        state.desktop.reset();
        return util::Error{std::move(text)};
    };
    const auto count = desktop.monitor_count();
    if (!count) return release("IDesktopWallpaper::GetMonitorDevicePathCount failed: " + count.error().text);
    std::optional<std::string> display;
    // Stops at the first display whose rectangle equals the layer's monitor; an index whose id
    // fails or is empty is skipped.
    for (std::uint32_t index = 0; index < *count && !display; ++index) {
        const auto id = desktop.monitor_id(index);
        if (!id || !*id) continue;
        const auto rect = desktop.monitor_rect(**id);
        if (rect && *rect == monitor) display = **id;
    }
    if (!display) return release("IDesktopWallpaper::GetMonitorRECT matched no monitor to the layer's.");
    const auto path = desktop.wallpaper(*display);
    if (!path) return release("IDesktopWallpaper::GetWallpaper failed: " + path.error().text);
    const auto position = desktop.position();
    if (!position) return release("IDesktopWallpaper::GetPosition failed: " + position.error().text);
    const auto colour = desktop.background();
    if (!colour) return release("IDesktopWallpaper::GetBackgroundColor failed: " + colour.error().text);

    // An empty path is an answer, not a failed call, so the object is kept rather than released.
    if (path->empty())
        return util::Error{
            "IDesktopWallpaper::GetWallpaper gave no image (a solid colour, or Spotlight between images)."};
    const auto fit = fit_of(*position);
    if (!fit)
        return util::Error{"IDesktopWallpaper::GetPosition gave an unknown position " + std::to_string(*position) +
                           "."};

    std::error_code ec;
    const fs::path file(*path);
    const auto size = fs::file_size(file, ec);
    // The write time is asked for only when the size was read, so `ec` holds the first failure.
    const auto written = ec ? fs::file_time_type{} : fs::last_write_time(file, ec);
    if (ec) return util::Error{"Reading the wallpaper file's details failed: " + ec.message()};
    if (size == 0) return util::Error{"The wallpaper file is empty."};
    if (size > file_limit) return util::Error{"The wallpaper file is over 64 MB."};

    // Area is the shown region's offset from the target, then its width and height, each
    // subtracted in 64 bits. With a spanned screen from -1920 to 1920 and a target at 0, x is
    // -1920 and the width is 3840.
    const platform::Rect area = *fit == Fit::Span ? desktop.virtual_screen() : monitor;
    const auto span = [](std::int32_t a, std::int32_t b) { return static_cast<std::int32_t>(std::int64_t{a} - b); };
    return Described{*path,
                     size,
                     written,
                     *fit,
                     *colour,
                     Area{span(area.left, target.left), span(area.top, target.top), span(area.right, area.left),
                          span(area.bottom, area.top)}};
}

void publish(const ReadServices& services, const std::optional<Info>& info) {
    if (!services.emit) return;
    if (auto sent = services.emit(serialize(info)); !sent)
        util::diag(shell::emit_failed_line(event, sent.error().text));
}

void publish_error(ReadState& state, const ReadServices& services, const std::string& text) {
    // A repeated failure with the same text is logged and published only once.
    if (state.error == text) return;
    util::diag("No wallpaper for the glass: " + text);
    if (services.current) services.current->set(std::nullopt);
    state.image.reset();
    state.error = text;
    publish(services, std::nullopt);
}

}  // namespace

void read(ReadState& state, const ReadServices& services, const platform::Rect& monitor, const platform::Rect& target) {
    auto described = describe(state, services, monitor, target);
    if (!described) return publish_error(state, services, described.error().text);
    // An unchanged description leaves the served image, version and listeners alone.
    if (state.image == *described) return;

    auto file = util::read_file(described->path, {.limit = file_limit});
    if (!file) {
        // The file may have grown past the limit after its size was checked in `describe`.
        if (file.error().code == std::errc::file_too_large)
            return publish_error(state, services, "The wallpaper file is over 64 MB.");
        return publish_error(state, services, "Reading the wallpaper file failed: " + file.error().text);
    }
    if (file->empty()) return publish_error(state, services, "The wallpaper file is empty.");

    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file->data()), file->size());
    std::shared_ptr<const std::vector<std::uint8_t>> served;
    // `shrink` answers none when the picture already fits `copy_limit`, and a failure only logs,
    // so in both cases the full bytes are served.
    if (!tiled_or_centred(described->fit) && !services.align) {
        auto copy = shrink(bytes, copy_limit);
        if (!copy)
            util::diag("Showing the full wallpaper: " + copy.error().text);
        else if (*copy)
            served = std::make_shared<const std::vector<std::uint8_t>>(std::move(**copy));
    }
    if (!served) served = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());

    // The counter rises for every image read, so a new version is never one used before. When the
    // bytes are the same, the old version, and so the old address, is kept.
    ++state.counter;
    const bool same_bytes = state.image && state.image->path == described->path &&
                            state.image->size == described->size && state.image->written == described->written &&
                            tiled_or_centred(state.image->fit) == tiled_or_centred(described->fit);
    const std::uint64_t version = same_bytes ? state.version : state.counter;

    // Without `current` the address is only "/current?v=N".
    const std::string address = services.current ? services.current->address() : std::string();
    Info info{address + "/current?v=" + std::to_string(version), version, described->fit,
              colour_text(described->colour), described->area};
    util::diag("Wallpaper v" + std::to_string(version) + ": " + std::string(fmt(described->fit)) + ", " +
               std::to_string(served->size()) + " bytes.");
    if (services.current) services.current->set(Image{info, served});
    state.image = std::move(*described);
    // Cleared so that the same error, if it comes again, is reported again.
    state.error.reset();
    state.version = version;
    publish(services, info);
}

}  // namespace wallpaper
