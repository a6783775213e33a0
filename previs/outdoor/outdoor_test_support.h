#pragma once
// A scene store with its outdoor state, drawn by the scene renderer through
// the store's own post chain, and the scenes the render tests and the
// pictures program share: a long floor under fog, a stage haze with beams.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/scheduler.h"
#include "gpu/device.h"
#include "outdoor/scene_outdoor.h"
#include "render/renderer.h"
#include "render/texture_readback.h"
#include "store/scene_store.h"
#include "store/store_test_support.h"

namespace tarn::previs::outdoortest {

struct RenderStage {
    VirtualClock clock;
    ScopedMainQueue useClock{clock};
    storetest::FakeEntityKit kit;
    storetest::FakeModelSource models;
    storetest::FakeFileSource files;
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, &clock, [] { return 0.5; }}};
    SceneOutdoor outdoor{store, nullptr, &clock}; // sky and room images prepared on the clock
    std::unique_ptr<gpu::Device> device;
    std::unique_ptr<render::Renderer> renderer;

    RenderStage();
    bool ready() const { return device && renderer; }
    // A floor 40 m wide running 80 m away from the origin, a few pillars and,
    // when asked, the sun.
    void buildYard(bool sunlit);
    // The post chain's output (RGBA 16-bit float, rows bottom first), or none.
    std::optional<render::Image> frame(int width, int height);
};

// Black fog from the base up: far things go dark.
NativeEnv fogEnv();
// Haze over the yard up to 2 m, lit by one beam straight down at (0, 2, -8)
// (with a cookie when asked) and, optionally, an ambient term.
NativeEnv hazeEnv(bool cookie, float ambient);
// A sky in four bands of colour at the given level, binary16 as the script
// layer sends it: red towards −z, green +x, blue +z, yellow −x.
std::vector<std::uint16_t> bandedSky(int w, int h, float level);
// A night sky: dark blue above, darker below, a glow low in the −z quarter.
std::vector<std::uint16_t> nightSky(int w, int h);
// A pale moon disk with darker seas, RGBA with straight alpha.
std::vector<std::uint8_t> moonDisk(int size);
// The night sky "night" with a moon of the given lux up in the −z quarter, drawing disk "moon".
NativeEnv nightEnv(float moonLux);
// Falling rain or snow, animated, with a clip volume over everything at x > 0 when asked.
NativeEnv precipEnv(bool snow, bool clipRight);

} // namespace tarn::previs::outdoortest
