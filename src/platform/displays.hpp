#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rect.hpp"

namespace platform {

// One display device behind a monitor: its device interface path (invalid UTF-16 units
// replaced) and whether it is active.
struct DisplayDevice {
    std::string id;
    bool active = false;
    bool operator==(const DisplayDevice&) const = default;
};

// One connected monitor as the system enumerates it.
struct Monitor {
    std::string id;  // the monitor's device interface path, once chosen from its devices
    Rect monitor;    // virtual-screen device pixels
    Rect work;       // the same without the taskbar
    bool primary = false;
    // The devices in the system's order, when the id is still to be chosen from them.
    std::vector<DisplayDevice> devices{};
    // Effective DPI (96 at 100 % scaling); 0 when the system can't tell.
    std::uint32_t dpi{96};
    bool operator==(const Monitor&) const = default;
};

// The display configuration's answers carry the system's code: 0 for success.
inline constexpr std::uint32_t config_ok = 0;
// The arrays were too small for the active paths (they changed between the two calls).
inline constexpr std::uint32_t config_buffer_too_small = 122;

// How many path and mode records the active display paths need.
struct ConfigSizes {
    std::uint32_t code = config_ok;
    std::uint32_t paths = 0;
    std::uint32_t modes = 0;
};

// One active display path as the target-name request needs it: the target's adapter
// (its locally unique id as 64 bits) and the target's id on that adapter.
struct ConfigPath {
    std::uint64_t adapter = 0;
    std::uint32_t target = 0;
    bool operator==(const ConfigPath&) const = default;
};

struct ConfigQuery {
    std::uint32_t code = config_ok;
    std::vector<ConfigPath> paths;  // the paths the query filled in, in its order
};

// A target's names as the system writes them: UTF-16 buffers, each meant up to its first NUL.
struct TargetName {
    std::u16string device_path;  // the monitor's device interface path
    std::u16string friendly_name;
};

class Displays {
public:
    virtual ~Displays() = default;
    // Every connected monitor in enumeration order, also one whose id can't be read (an empty
    // id, or no device with one): placing the layer falls back to the monitor at (0, 0) or the
    // primary among them all. The display list leaves the id-less ones out itself.
    virtual std::vector<Monitor> monitors() const = 0;

    // The display configuration, active paths only. The sizes may be stale by the time of the
    // query, which then answers config_buffer_too_small.
    virtual ConfigSizes buffer_sizes() const = 0;
    // Fills zero-filled arrays of `paths` path and `modes` mode records; never answers more
    // paths than `paths`.
    virtual ConfigQuery query(std::uint32_t paths, std::uint32_t modes) const = 0;
    // The names of the path's target; none when the request fails.
    virtual std::optional<TargetName> target_name(const ConfigPath& path) const = 0;
};

// The stand-in reads the monitors from `description` (a JSON file) when there is one,
// else simulates one full-HD primary display.
std::unique_ptr<Displays> make_displays(const std::optional<std::filesystem::path>& description);

}  // namespace platform
