#include "updates.hpp"

#include <cctype>
#include <charconv>
#include <utility>
#include <vector>

namespace updates {
namespace {

std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto next = text.find(at);
        parts.push_back(text.substr(0, next));
        if (next == std::string_view::npos) return parts;
        text.remove_prefix(next + 1);
    }
}

bool identifier_chars(std::string_view id) {
    if (id.empty()) return false;
    for (const char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

bool all_digits(std::string_view id) {
    for (const char c : id)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return !id.empty();
}

util::Result<std::uint64_t> number(std::string_view part, std::string_view text) {
    std::uint64_t value = 0;
    if (!all_digits(part) || (part.size() > 1 && part[0] == '0'))
        return util::Error{"`" + std::string(text) + "` is not a semantic version"};
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size())
        return util::Error{"`" + std::string(text) + "` is not a semantic version"};
    return value;
}

std::string_view strip_v(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return text;
}

}  // namespace

util::Result<Semver> parse_semver(std::string_view text) {
    const util::Error bad{"`" + std::string(text) + "` is not a semantic version"};
    Semver version;
    std::string_view rest = text;
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        for (const auto id : split(version.build, '.'))
            if (!identifier_chars(id)) return bad;
        rest = rest.substr(0, plus);
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        for (const auto id : split(version.pre_release, '.')) {
            if (!identifier_chars(id)) return bad;
            if (all_digits(id) && id.size() > 1 && id[0] == '0') return bad;
        }
        rest = rest.substr(0, dash);
    }
    const auto parts = split(rest, '.');
    if (parts.size() != 3) return bad;
    auto major = number(parts[0], text);
    auto minor = number(parts[1], text);
    auto patch = number(parts[2], text);
    if (!major || !minor || !patch) return bad;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

util::Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced) {
    std::optional<std::string_view> signed_for;
    for (const auto field : split(trusted_comment, '\t')) {
        if (field.starts_with("version:")) {
            signed_for = field.substr(8);
            break;
        }
    }
    if (!signed_for) return util::Error{"the signature states no version it was signed for"};
    const auto a = parse_semver(strip_v(*signed_for));
    const auto b = parse_semver(strip_v(announced));
    const bool match = (a && b) ? *a == *b : *signed_for == announced;
    if (match) return {};
    return util::Error{"the signature was made for version " + std::string(*signed_for) +
                       ", not the announced version " + std::string(announced)};
}

std::string_view to_string(Status status) {
    switch (status) {
        case Status::Idle: return "idle";
        case Status::Checking: return "checking";
        case Status::UpToDate: return "upToDate";
        case Status::Ready: return "ready";
        case Status::Error: return "error";
    }
    return "error";
}

std::string_view to_string(Failure failure) {
    switch (failure) {
        case Failure::Check: return "check";
        case Failure::Install: return "install";
    }
    return "check";
}

util::json::Value serialize(const View& view) {
    using util::json::Value;
    Value v = Value::object();
    v["version"] = view.version;
    v["status"] = std::string(to_string(view.status));
    v["available"] = view.available ? Value(*view.available) : Value(nullptr);
    v["checkedAt"] = view.checkedAt ? Value(*view.checkedAt) : Value(nullptr);
    v["failed"] = view.failed ? Value(std::string(to_string(*view.failed))) : Value(nullptr);
    return v;
}

View initial_view(std::string version) { return View{std::move(version), Status::Idle, {}, {}, {}}; }

Updater::Updater(std::string version) : view_(initial_view(std::move(version))) {}

View Updater::view() { return *view_.lock(); }

View check(Updater& updater) { return updater.view(); }

View install(Updater& updater) { return updater.view(); }

}  // namespace updates
