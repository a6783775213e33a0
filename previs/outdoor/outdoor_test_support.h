#pragma once
// A scene store with its outdoor state, drawn by the scene renderer through
// the store's own post chain, and the scenes the render tests and the
// pictures program share: a long floor under fog, a stage haze with beams.
#include <memory>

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
    SceneOutdoor outdoor{store};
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
// Falling rain or snow, animated, with a clip volume over everything at x > 0 when asked.
NativeEnv precipEnv(bool snow, bool clipRight);

} // namespace tarn::previs::outdoortest
