#pragma once

#include <vector>

#include "platform/displays.hpp"

namespace fakes {

// Monitors and a name table as the test lays them out.
class FakeDisplays final : public platform::Displays {
public:
    std::vector<platform::Monitor> list;
    platform::NameTable table;

    std::vector<platform::Monitor> monitors() const override { return list; }
    platform::NameTable names() const override { return table; }
};

}  // namespace fakes
