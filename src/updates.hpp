#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace updates {

enum class Status : std::uint8_t { Idle = 0, Checking = 1, UpToDate = 2, Ready = 3, Error = 4 };
// Which step the Error status comes from.
enum class Failure : std::uint8_t { Check = 0, Install = 1 };

std::string_view to_string(Status status);
std::string_view to_string(Failure failure);

// The `updates` payload and the answer of the three update commands.
struct View {
    std::string version;  // the running program's version
    Status status = Status::Idle;
    std::optional<std::string> available;    // the downloaded update's version
    std::optional<std::uint64_t> checkedAt;  // Unix ms of the last successful check
    std::optional<Failure> failed;
    bool operator==(const View&) const = default;
};

// {"version", "status", "available", "checkedAt", "failed"} in that order.
util::json::Value serialize(const View& view);

// A semantic version: three numbers, then optional pre-release and build metadata.
struct Semver {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // without the "-"
    std::string build;        // without the "+"
    bool operator==(const Semver&) const = default;
};

util::Result<Semver> parse_semver(std::string_view text);

// The signed-version rule: the trusted comment's "version:" field must state the announced
// version (leading "v"s ignored; semantic versions compared field by field, otherwise the
// texts as written).
util::Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced);

// The view right after start: idle, nothing known.
View initial_view(std::string version);

// The managed state behind `updates` and the three update commands.
// FIXME: off until the updater is built; the view stays as it was at start.
class Updater {
public:
    explicit Updater(std::string version);
    View view();

private:
    util::Guarded<View> view_;
};

// FIXME: no check can start without the updater; the view is answered unchanged.
View check(Updater& updater);
// Nothing is ever pending, so nothing is installed.
View install(Updater& updater);

}  // namespace updates
