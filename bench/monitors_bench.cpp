// One pass of each local monitor: what its thread does every time it wakes, with the
// publish comparison and without the emit. The media player and the output device are
// in memory; load, probes and adapters are the real ones of this machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "focus.hpp"
#include "media.hpp"
#include "network.hpp"
#include "platform/audio_endpoint.hpp"
#include "platform/clock.hpp"
#include "platform/load_counters.hpp"
#include "platform/media_sessions.hpp"
#include "platform/net_probe.hpp"
#include "platform/socket.hpp"
#include "system.hpp"
#include "volume.hpp"

namespace {

constexpr std::int64_t epoch_ticks = 116'444'736'000'000'000;
constexpr std::uint64_t now_ms = 1'700'000'000'000;

// A player with a steady track and a small cover.
class SteadyPlayer final : public platform::MediaSessions {
public:
    util::Result<bool> press(platform::MediaKey) override { return true; }
    util::Result<platform::MediaProperties> current() override {
        platform::MediaProperties p;
        p.title = u"A track with a fairly ordinary title";
        p.artist = u"Some Band";
        p.status = platform::media_status_playing;
        p.timeline = platform::MediaTimeline{50'000'000, 0, 2'000'000'000,
                                             epoch_ticks + static_cast<std::int64_t>(now_ms) * 10'000};
        p.has_thumbnail = true;
        return p;
    }
    util::Result<std::uint64_t> thumbnail_size() override { return cover_.size(); }
    util::Result<std::vector<std::uint8_t>> read_thumbnail(std::uint64_t) override { return cover_; }

private:
    std::vector<std::uint8_t> cover_ = std::vector<std::uint8_t>(4000, 7);
};

class SteadyDevice final : public platform::AudioEndpoint {
public:
    util::Result<float> level() override { return 0.42f; }
    util::Result<bool> muted() override { return false; }
    util::Result<void> set_level(float) override { return {}; }
    util::Result<void> set_mute(bool) override { return {}; }
    void reset() override {}
};

void BM_MediaPass(benchmark::State& state) {
    SteadyPlayer player;
    media::PollState held;
    std::optional<media::Track> published = media::poll(player, held, now_ms);
    for (int i = 0; i < 3; ++i) (void)media::poll(player, held, now_ms);  // past the cover's three reads
    for (auto _ : state) {
        auto track = media::poll(player, held, now_ms);
        benchmark::DoNotOptimize(media::changed(published, track));
    }
}
BENCHMARK(BM_MediaPass);

void BM_VolumePass(benchmark::State& state) {
    SteadyDevice device;
    bool failing = false;
    const volume::Volume published = volume::read(device, failing);
    for (auto _ : state) benchmark::DoNotOptimize(volume::read(device, failing) == published);
}
BENCHMARK(BM_VolumePass);

// A measuring pass over /proc: processor times and memory (no graphics counters here).
void BM_SystemPass(benchmark::State& state) {
    auto counters = platform::make_load_counters();
    auto sampler = sysload::make_sampler(*counters);
    sysload::prime(sampler, *counters);
    for (auto _ : state) benchmark::DoNotOptimize(sysload::measure(sampler, *counters));
}
BENCHMARK(BM_SystemPass);

// A probe that a loopback listener answers, then the adapter scan.
void BM_NetworkPass(benchmark::State& state) {
    auto net = platform::make_net_probe();
    auto clock = platform::make_clock();
    auto listener = platform::listen_loopback(0, 4096);
    if (!listener || !listener->local_port()) {
        state.SkipWithError("no loopback listener");
        return;
    }
    std::vector<platform::ProbeTarget> targets{{"127.0.0.1", *listener->local_port()}};
    network::Scanner scanner;
    std::int64_t passes = 0;
    for (auto _ : state) {
        auto status = network::probe(*net, *clock, targets);
        status.vpn = network::scan_vpn(scanner, *net);
        benchmark::DoNotOptimize(status);
        // A fresh listener now and then, so the queue of connections never fills.
        if (++passes % 500 == 0) {
            state.PauseTiming();
            listener = platform::listen_loopback(0, 4096);
            if (listener && listener->local_port()) targets[0].port = *listener->local_port();
            state.ResumeTiming();
            if (!listener) {
                state.SkipWithError("no loopback listener");
                return;
            }
        }
    }
}
// Bounded, so the closed connections waiting out their time don't use up the local ports.
BENCHMARK(BM_NetworkPass)->Unit(benchmark::kMicrosecond)->Iterations(3000);

// The focus thread's look at a period that isn't due yet.
void BM_FocusPass(benchmark::State& state) {
    focus::State held;
    held.generation = 1;
    held.armed = focus::Period{1, focus::now(std::chrono::system_clock::now()) + 600'000'000, 25};
    for (auto _ : state) {
        benchmark::DoNotOptimize(focus::take_due(held, 1, focus::now(std::chrono::system_clock::now())));
    }
}
BENCHMARK(BM_FocusPass);

}  // namespace

BENCHMARK_MAIN();
