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

// A friendly name the display configuration knows for a device path.
struct DisplayName {
    std::string path;
    std::string name;
};

struct NameTable {
    std::vector<DisplayName> names;        // in the order of the active display paths
    std::optional<std::uint32_t> failure;  // the system's code when the table couldn't be read
};

class Displays {
public:
    virtual ~Displays() = default;
    // The connected monitors in enumeration order; one whose id can't be read is left out.
    virtual std::vector<Monitor> monitors() const = 0;
    virtual NameTable names() const = 0;
};

// The stand-in reads the monitors from `description` (a JSON file) when there is one,
// else simulates one full-HD primary display.
std::unique_ptr<Displays> make_displays(const std::optional<std::filesystem::path>& description);

}  // namespace platform
