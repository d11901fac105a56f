#pragma once

#include <chrono>
#include <deque>
#include <vector>

#include "fakes/fake_clock.hpp"
#include "platform/net_probe.hpp"

namespace fakes {

// Probes that answer scripted results, each taking its scripted time on the fake clock.
class FakeNetProbe final : public platform::NetProbe {
public:
    explicit FakeNetProbe(FakeClock& clock) : clock_(clock) {}

    struct Connect {
        bool ok = false;
        std::chrono::milliseconds takes{0};
    };
    std::deque<Connect> connects;  // an empty script refuses at once
    std::vector<platform::ProbeTarget> tried;
    util::Result<std::vector<platform::Adapter>> list = std::vector<platform::Adapter>{};

    util::Result<void> connect(const platform::ProbeTarget& target, std::chrono::milliseconds) override {
        tried.push_back(target);
        Connect next;
        if (!connects.empty()) {
            next = connects.front();
            connects.pop_front();
        }
        clock_.advance(next.takes);
        if (!next.ok) return util::Error{"Connection refused"};
        return {};
    }
    util::Result<std::vector<platform::Adapter>> adapters() override { return list; }

private:
    FakeClock& clock_;
};

}  // namespace fakes
