// LvFanOut.route with 76 subscriptions (12 viewers on 6 of 8 cameras, the
// hub's own tiles on 4), beside the straightforward form: one hash map of
// every (camera, subscriber) scanned per frame and the receivers sorted.
// Both make the same decisions on the same frames.
// ref_over_ours = the reference's time / ours; ns_per_route must stay under 1000.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_ratio.h"
#include "transport/lv_fan_out.h"

namespace {

using namespace tarn::liveview;
using Clock = std::chrono::steady_clock;

// Feeds one fixed sequence of frames to two fan-outs holding the same subscriptions and compares
// the time each takes. populate() fills both through the same subscribe() call, run() drives
// either one through a small lambda that returns the number of receivers, and BM_FanOutRoute sums
// the times over the iterations. Both objects live through the whole loop, so the reference's
// active layers carry over from one iteration to the next.
struct Key {
    std::uint32_t camera;
    std::string subscriber;
    bool operator==(const Key&) const = default;
};
struct KeyHash {
    std::size_t operator()(const Key& k) const {
        // The odd multiplier maps different cameras to different 32-bit values, so one
        // subscriber's entries never share a hash.
        return std::hash<std::string>()(k.subscriber) ^ (k.camera * 0x9E3779B1U);
    }
};

class ReferenceFanOut {
public:
    void subscribe(const std::string& s, std::uint32_t camera, LvLayer layer) {
        // Subscribing again replaces the entry and clears its active layer, so nothing is sent
        // until the next key frame of the wanted layer.
        subs_[{camera, s}] = {layer, std::nullopt};
    }
    std::vector<std::string> route(std::uint32_t camera, LvLayer layer, bool key) {
        std::vector<std::string> out;
        for (auto& [k, sub] : subs_) {
            if (k.camera != camera) continue;
            if (sub.target == layer) {
                if (sub.active == layer || key) {
                    sub.active = layer;
                    out.push_back(k.subscriber);
                }
            } else if (sub.active == layer) {
                out.push_back(k.subscriber);
            }
        }
        // The map's iteration order is unspecified; sorting gives the receivers a fixed one.
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::unordered_map<Key, LvFanOut::Subscription, KeyHash> subs_;
};

template <class Fan>
void populate(Fan& fan) {
    for (int v = 0; v < 12; ++v) {
        const std::string id = "a1b2c3d4" + std::to_string(10 + v);
        for (int c = 0; c < 6; ++c)
            fan.subscribe(id, static_cast<std::uint32_t>((v + c) % 8 + 1),
                          (v + c) % 3 == 0 ? LvLayer::full : LvLayer::preview);
    }
    for (std::uint32_t c = 1; c <= 4; ++c) fan.subscribe("local", c, LvLayer::full);
}

constexpr int kFrames = 100'000;

template <class Route>
double run(Route&& route) {
    std::size_t receivers = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
        const auto camera = static_cast<std::uint32_t>(i % 8 + 1);
        const auto layer = (i / 8) % 2 == 0 ? LvLayer::preview : LvLayer::full;
        // Of every 480 frames the first 16 are key frames: 0–7 for the preview layer of cameras
        // 1–8, 8–15 for their full layer. Each subscription in the reference therefore becomes
        // active at the start. Frame 20 is a plain preview frame of camera 5.
        receivers += route(camera, layer, (i / 16) % 30 == 0);
    }
    benchmark::DoNotOptimize(receivers);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_FanOutRoute(benchmark::State& state) {
    LvFanOut fan;
    ReferenceFanOut reference;
    populate(fan);
    populate(reference);
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        ours += run([&](std::uint32_t c, LvLayer l, bool k) { return fan.route(c, l, k).first.size(); });
        theirs += run([&](std::uint32_t c, LvLayer l, bool k) { return reference.route(c, l, k).size(); });
    }
    const double routes = double(kFrames) * double(state.iterations());
    // For example, 0.05 s over one iteration's 100,000 routes is 500 ns each.
    state.counters["ns_per_route"] = ours > 0 ? ours * 1e9 / routes : 0;
    state.counters["reference_ns_per_route"] = theirs > 0 ? theirs * 1e9 / routes : 0;
    state.counters["ref_over_ours"] = ours > 0 ? theirs / ours : 0;
    state.SetLabel("the scanned map's time / ours, " + tarn::bench::verdict(ours, theirs, tarn::bench::Better::Lower));
}
BENCHMARK(BM_FanOutRoute)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
