#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "util/result.hpp"

namespace platform {

// The COM apartment a thread joins before it makes any Windows object of its own.
enum class Apartment { SingleThreaded, MultiThreaded };

// The first call of each thread that owns Windows objects: the desk thread joins a
// single-threaded apartment, the volume and focus threads the multithreaded one. Whatever is
// made for such a thread before it runs (on the main thread) needs no apartment: it makes its
// objects at its first call, on the thread that calls.
class Apartments {
public:
    virtual ~Apartments() = default;
    // Joins the calling thread to an apartment of `kind`; the error is the system's code
    // ("0x" and lower-case hexadecimal).
    virtual util::Result<void> enter(Apartment kind) = 0;
};

// On this machine there are no apartments: joining does nothing, unless
// `<state folder>/apartments.json` asks a kind to fail with a text, for tests:
//   {"fail": {"singleThreaded": "0x80010106", "multiThreaded": "0x8007000e"}}
std::unique_ptr<Apartments> make_apartments(std::optional<std::filesystem::path> state_folder);

}  // namespace platform
