/*
 * Builds an Apartments whose enter sets nothing up. Without a state folder every kind is entered
 * successfully; with one, the outcome is looked up in that folder's apartments.json at each call.
 */
#include "platform/apartment.hpp"

#include "platform/standin/injected.hpp"

namespace platform {
namespace {

class StandinApartments final : public Apartments {
public:
    explicit StandinApartments(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}

    util::Result<void> enter(Apartment kind) override {
        if (!folder_) return {};
        // The kind is looked up by the name "singleThreaded" or "multiThreaded". A returned text
        // becomes the error; otherwise entering succeeds.
        if (auto failure = standin::injected_failure(
                *folder_ / "apartments.json", kind == Apartment::SingleThreaded ? "singleThreaded" : "multiThreaded"))
            return util::Error{*failure};
        return {};
    }

private:
    const std::optional<std::filesystem::path> folder_;
};

}  // namespace

std::unique_ptr<Apartments> make_apartments(std::optional<std::filesystem::path> state_folder) {
    return std::make_unique<StandinApartments>(std::move(state_folder));
}

}  // namespace platform
