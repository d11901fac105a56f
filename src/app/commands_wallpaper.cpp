/*
 * Registers the wallpaper command, which answers the current image's info, or serializes an empty
 * value when no image is set.
 */
#include <optional>

#include "app/commands_args.hpp"
#include "wallpaper.hpp"

namespace commands {

void add_wallpaper_commands(Table& table) {
    table.add("wallpaper", getter<wallpaper::Current>(
                               "current",
                               [](wallpaper::Current& current) {
                                   const auto image = current.get();
                                   // Only the info is taken from the image; an absent image gives
                                   // std::nullopt.
                                   return image ? std::optional(image->info) : std::nullopt;
                               },
                               [](const auto& info) { return wallpaper::serialize(info); }));
}

}  // namespace commands
