#include "hotkey.hpp"

namespace hotkey {

std::string_view to_string(Status status) {
    switch (status) {
        case Status::On: return "on";
        case Status::Off: return "off";
        case Status::Taken: return "taken";
    }
    return "off";
}

util::json::Value serialize(Status status) {
    util::json::Value v = util::json::Value::object();
    v["status"] = std::string(to_string(status));
    return v;
}

}  // namespace hotkey
