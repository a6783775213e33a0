// Glass to glass on loopback: the test pattern's time stamp, drawn when the
// picture is taken, read back from the picture a viewer's tile decoded.
// Ours: two engines in one process, as two devices: the hub sends its
// 1080p30 pattern into its own hub, the viewer finds it through the
// in-process mDNS, connects (QUIC, then TCP) and decodes the preview layer
// (the only layer a preview tile makes the sender encode).
// The reference is the floor of the same media work without the network:
// the same encoder and tile decoder called back to back in one thread.
// ref_over_ours = the floor's p95 / ours (1 would mean the network, the hub
// and the queues add nothing); the target is p95 < 100 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench_ratio.h"
#include "engine/lv_engine.h"
#include "engine/lv_test_pattern.h"
#include "engine/lv_tile_decoder.h"
#include "net/mdns.h"
#include "security/secure_store.h"
#include "transport/lv_hub_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tarn::liveview;
using namespace std::chrono_literals;

std::uint32_t glassNowMillis() {
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now * 1000.0));
}

struct GlassDevice {
    fs::path home;
    LvIdentityStore identities;
    std::string account;
    LvTLSIdentity identity;
    LvCaptureRegistry captures{
        [](const std::string& id) -> tarn::Expected<std::shared_ptr<LvCaptureSource>, LvFailure> {
            return std::make_shared<LvCaptureSource>(id, lvMakePatternDevice(1920, 1080));
        }};
    std::unique_ptr<LvEngine> engine;

    GlassDevice(std::shared_ptr<tarn::net::Mdns> mdns, const std::string& who, std::optional<LvTransport> force)
        : home(fs::temp_directory_path() / ("tarn-lv-glass-" + who + "-" + std::to_string(::getpid()))),
          identities(tarn::security::SecureStore(home / "secrets")),
          account(who),
          identity(*identities.load(who)) {
        LvEngineEnvironment env;
        env.mdns = std::move(mdns);
        env.bindHost = "127.0.0.1";
        env.loadIdentity = [this](const std::string& a) { return identities.load(a); };
        env.deviceSecret = [this] { return identities.deviceSecret(); };
        env.captures = &captures;
        env.thermal = [] { return LvThermal::nominal; };
        env.battery = [] { return std::optional<double>(); };
        engine = std::make_unique<LvEngine>(std::move(env));
        engine->setConfiguration(issuer().verifier(), force);
    }
    ~GlassDevice() {
        engine.reset();
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    std::string pass(const std::string& role) const {
        return issuer().userPass(account, account, role, identity.fingerprint, LvClock::system().unixSeconds() - 10);
    }
};

std::optional<LvFailure> glassWait(const std::function<void(LvEngine::Done)>& op) {
    std::promise<std::optional<LvFailure>> done;
    auto result = done.get_future();
    op([&](std::optional<LvFailure> f) { done.set_value(std::move(f)); });
    return result.get();
}

double glassPercentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// The floor: draw, encode and decode in one thread, no network, no queues.
std::vector<double> glassFloor() {
    std::vector<double> samples;
    LvTileDecoder decoder(
        [&](const LvDecodedPictureRef& p) {
            if (auto code = lvReadTestPattern(p->pixels.data() + 1, p->stride, p->width, p->height, 4))
                samples.push_back(static_cast<double>(glassNowMillis() - code->stampMillis));
        },
        [](LvLayer) {}, LvTileDecoder::Options{nullptr, kLvMaxDecodedPixels, nullptr});
    LvEncoder encoder([&](const LvFrame& f) { decoder.decodeNow(f); });
    encoder.setDemand(LvLayerSet::of(LvLayer::preview)); // what the viewer's tile asks for
    for (std::uint32_t i = 0; i < 150; ++i) {
        auto picture = LvPicture::make(1920, 1080);
        lvDrawTestPattern(*picture, {i, glassNowMillis()});
        encoder.encode(picture, i / 30.0, 30);
    }
    return samples;
}

void BM_GlassToGlass(benchmark::State& state) {
    const auto transport = state.range(0) == 0 ? LvTransport::quic : LvTransport::tcp;
    auto mdns = std::make_shared<tarn::net::FakeMdns>();
    GlassDevice hub(mdns, "glass-hub", std::nullopt);
    GlassDevice viewer(mdns, "glass-viewer", transport);
    std::vector<double> ours;
    std::mutex mutex;
    for (auto _ : state) {
        if (auto f = glassWait([&](auto d) {
                hub.engine->startHub("doc", "proj", "Glass",
                                     issuer().hubPass(hub.identity.fingerprint, LvClock::system().unixSeconds() - 10),
                                     hub.pass("editor"), d);
            })) {
            state.SkipWithError(f->message.c_str());
            return;
        }
        glassWait(
            [&](auto d) { hub.engine->startSending("self", "proj", hub.pass("editor"), kLvPatternSourceId, "G", d); });
        const auto camera = hub.engine->localCameraId();
        const std::string hubId = hub.engine->snapshot().hub->hubId;
        viewer.engine->startDiscovery("doc");
        std::optional<LvFailure> connected = LvFailure{"E", "no hub"};
        for (int i = 0; i < 200 && connected; ++i) {
            std::this_thread::sleep_for(25ms);
            connected = glassWait([&](auto d) { viewer.engine->connect(hubId, "proj", viewer.pass("viewer"), d); });
        }
        if (connected || !camera) {
            state.SkipWithError("the viewer did not connect");
            return;
        }
        auto decoder = std::make_shared<LvTileDecoder>(
            [&](const LvDecodedPictureRef& p) {
                if (auto code = lvReadTestPattern(p->pixels.data() + 1, p->stride, p->width, p->height, 4)) {
                    std::lock_guard lock(mutex);
                    ours.push_back(static_cast<double>(glassNowMillis() - code->stampMillis));
                }
            },
            [&viewer, c = *camera](LvLayer layer) { viewer.engine->bus().requestKeyframe(c, layer); });
        const auto token = viewer.engine->bus().registerTile(*camera, LvLayer::preview,
                                                             [decoder](const LvFrame& f) { decoder->decode(f); });
        std::this_thread::sleep_for(6s);
        viewer.engine->bus().unregister(token);
        std::this_thread::sleep_for(100ms);
    }
    std::vector<double> samples;
    {
        std::lock_guard lock(mutex);
        samples = ours;
    }
    if (samples.size() > 30) samples.erase(samples.begin(), samples.begin() + 30); // the first second settles
    const auto floor = glassFloor();
    const double p95 = glassPercentile(samples, 0.95);
    const double floorP95 = glassPercentile(floor, 0.95);
    state.counters["pictures"] = static_cast<double>(samples.size());
    state.counters["p50_ms"] = glassPercentile(samples, 0.5);
    state.counters["p95_ms"] = p95;
    state.counters["floor_p50_ms"] = glassPercentile(floor, 0.5);
    state.counters["floor_p95_ms"] = floorP95;
    state.counters["ref_over_ours"] = p95 > 0 ? floorP95 / p95 : 0;
    state.SetLabel("the floor's p95 / ours, " + tarn::bench::verdict(p95, floorP95, tarn::bench::Better::Lower));
}

BENCHMARK(BM_GlassToGlass)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
