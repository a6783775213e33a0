/*
 * Renders a red quad through a SceneView, then checks the centre pixel of the grabbed widget and
 * the width of the stored frame. The view lives in an inner scope so that it is destroyed before
 * the device it refers to.
 */
#include "render/scene_view.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "render/render_test_support.h"

namespace tarn::render {
namespace {

TEST(SceneView, ShowsTheRenderedFrame) {
    auto device = gpu::Device::create();
    ASSERT_TRUE(device.has_value()) << device.error().message;
    {
        SceneView view(**device);
        view.resize(64, 36);
        // Root and camera are still null here, so renderFrame returns early.
        EXPECT_FALSE(view.renderFrame()); // nothing to show yet

        auto root = scene::Entity::make("root");
        root->addChild(rendertest::modelEntity("wall", rendertest::quadMesh(8, 8), rendertest::unlit({1, 0, 0, 1})));
        view.setScene(root, rendertest::camera({0, 0, 2}, {0, 0, 0}, 60, false));
        ASSERT_TRUE(view.renderFrame());
        const QImage shown = view.grab().toImage();
        EXPECT_EQ(QColor(shown.pixel(32, 18)), QColor(255, 0, 0));
        EXPECT_EQ(view.frame().width(), static_cast<int>(64 * view.devicePixelRatioF()));
    }
    // Keep the GL driver mapped until exit so its one-time allocations meet their leak suppression.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            // RTLD_NOLOAD loads nothing new; it adds a reference to the mapped driver, and the
            // handle is deliberately never closed.
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
            // Zero keeps the iteration going through the remaining libraries.
            return 0;
        },
        nullptr);
}

} // namespace
} // namespace tarn::render
