/*
 * Drives CameraPostState through a fake host and checks what reaches the render side and which
 * callbacks fire. The fixture's counters and lists record each callback, while the
 * PostEffectResources object shows what was handed over. A virtual clock stands in for the main
 * queue, so a notification arrives only when a test calls runPending(). The non-float flag, the
 * feature level, the LUT store and the scope hub are shared by the whole process, so the log test
 * sets the first two itself and puts them back at its end.
 */
#include "post/camera_post_state.h"

#include <gtest/gtest.h>

#include "core/notification_center.h"
#include "core/scheduler.h"
#include "post/bloom_post_effect.h"
#include "post/camera_post_luts.h"
#include "post/scope_hub.h"
#include "scene/feature_level.h"

namespace tarn {
namespace {

// A store stand-in counting what the state asks of it.
class CameraPostStateTest : public testing::Test {
protected:
    VirtualClock clock;
    // Refers to clock, so it must be declared after it and is destroyed before it.
    ScopedMainQueue useClock{clock};
    PostEffectResources post;
    std::string viewMode = "camera";
    int renderRevision = 0;
    int envRevision = 0;
    std::vector<std::string> errors;
    std::vector<bool> toneMappingCalls;
    std::vector<std::string> warmed;

    // The callbacks capture the fixture and the host points at its post member. The states are
    // locals of the test bodies, so they are gone before either.
    CameraPostHost host(CameraPostRole role = CameraPostRole::main) {
        CameraPostHost h;
        h.role = role;
        h.post = &post;
        h.viewMode = [this] { return viewMode; };
        h.bumpRenderRevision = [this] { ++renderRevision; };
        h.bumpEnvRevision = [this] { ++envRevision; };
        h.onError = [this](const std::string& e) { errors.push_back(e); };
        h.applyToneMapping = [this](bool linear) {
            toneMappingCalls.push_back(linear);
            // Echoes the request, like a system that has a tone-mapping component.
            return linear;
        };
        h.warmLut = [this](const std::string& key) { warmed.push_back(key); };
        return h;
    }

    static NativePostChain waveformChain() {
        NativePostChain c;
        c.waveform = "luma";
        return c;
    }
    static NativePostChain slogChain() {
        NativePostChain c;
        c.log = NativePostChain::Log{"slog3", "sgamut3cine", 6};
        return c;
    }
};

TEST_F(CameraPostStateTest, ChainsAreStoredOnceAndInertMeansNone) {
    CameraPostState state(host());
    EXPECT_GE(state.owner(), 1u);
    state.setPostChain(NativePostChain{}); // only measure: inert
    EXPECT_FALSE(state.chain());
    EXPECT_EQ(renderRevision, 0);
    EXPECT_EQ(envRevision, 0);

    state.setPostChain(waveformChain());
    state.setPostChain(waveformChain());
    // The first call counts one bump. The second finds the stored chain equal and returns before
    // refresh().
    EXPECT_EQ(renderRevision, 1) << "the same chain twice bumps once";
    EXPECT_EQ(envRevision, 1);
    EXPECT_TRUE(post.postChain());

    state.setPostChain(std::nullopt);
    EXPECT_EQ(renderRevision, 2);
    EXPECT_EQ(envRevision, 2);
    EXPECT_FALSE(post.postChain());
}

TEST_F(CameraPostStateTest, RolesDecideWhatTheRenderSideGets) {
    viewMode = "orbit";
    // The chain is stored outside camera view too, which is why a later refresh() can apply it
    // without a new setPostChain().
    CameraPostState state(host());
    state.setPostChain(waveformChain());
    EXPECT_FALSE(state.chainForRole());
    EXPECT_FALSE(post.postChain()) << "not in camera view";
    EXPECT_EQ(envRevision, 0);
    viewMode = "camera";
    // Changing viewMode alone sends nothing, since the state reads it only when asked.
    state.refresh();
    EXPECT_TRUE(post.postChain());
    EXPECT_EQ(envRevision, 1);
    state.refresh();
    EXPECT_EQ(envRevision, 1) << "nothing changed";

    // The preview gets its own resources, because post already holds the main state's chain and
    // would hide a wrong hand-over.
    PostEffectResources other;
    CameraPostHost preview = host(CameraPostRole::preview);
    preview.post = &other;
    CameraPostState p(preview);
    p.setPostChain(waveformChain());
    EXPECT_TRUE(p.chainForRole());
    EXPECT_FALSE(other.postChain()) << "only the main role hands over";
    EXPECT_FALSE(p.applied());
    CameraPostState e(host(CameraPostRole::export_));
    e.setPostChain(waveformChain());
    EXPECT_FALSE(e.chainForRole());
}

TEST_F(CameraPostStateTest, LogSourceFollowsTheSystemAndTheNonFloatFlag) {
    // The flag is static and would keep the log source away if an earlier test had raised it.
    BloomPostEffect::resetNonFloatSourceForTests();
    scene::setFeatureLevel(scene::FeatureLevel::os27);
    CameraPostState state(host());
    state.setPostChain(slogChain());
    ASSERT_TRUE(post.logSource());
    EXPECT_EQ(*post.logSource(), (CameraPost::LogSource{5, false}));
    EXPECT_TRUE(state.linearToneMapping());
    EXPECT_EQ(toneMappingCalls, (std::vector<bool>{true}));

    // A non-float frame with a log source raises the flag; the next re-apply drops the log.
    auto resources = std::make_shared<PostEffectResources>();
    NativePostChain chain = slogChain();
    // The look is set on the resources directly, without a CameraPostState, so the effect has a
    // log source to meet the rgba8Unorm source texture with.
    resources->setCameraLook(chain, std::nullopt, CameraPost::LogSource{5, true});
    BloomPostEffect effect(resources);
    auto made = gpu::Device::create();
    ASSERT_TRUE(made);
    auto& device = **made;
    auto src = *device.makeTexture(
        gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, 4, 4, gpu::usageShaderRead));
    auto dst = *device.makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, 4, 4,
                                                                     gpu::usageShaderRead | gpu::usageShaderWrite));
    auto cb = device.makeCommandQueue()->makeCommandBuffer();
    effect.postProcess({device, *cb, src, nullptr, {}, dst, 0});
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_TRUE(BloomPostEffect::nonFloatSourceRaised());
    // The chain is unchanged, but the log source is now none, so refresh() gets past its early
    // return. Linear is no longer wanted, and tone mapping is switched back.
    state.refresh();
    EXPECT_FALSE(post.logSource());
    EXPECT_FALSE(state.linearToneMapping());
    BloomPostEffect::resetNonFloatSourceForTests();

    scene::setFeatureLevel(scene::FeatureLevel::os26);
    CameraPostState old(host());
    old.setPostChain(slogChain());
    // The chain itself is still applied on the older level; just the log source is missing.
    EXPECT_FALSE(old.appliedLogSource());
    scene::setFeatureLevel(scene::FeatureLevel::os27);
}

TEST_F(CameraPostStateTest, ScopeKeysClearAndObserveSubscriptions) {
    auto& hub = ScopeHub::shared();
    CameraPostState state(host());
    state.setPostChain(waveformChain());
    // Taken after setPostChain(), which has already bumped once.
    const int base = renderRevision;
    state.setScopeKey("");
    EXPECT_FALSE(state.scopeKey()) << "empty text clears";
    EXPECT_FALSE(state.observingSubscriptions());
    state.setScopeKey("view-1");
    EXPECT_EQ(post.scopeKey(), "view-1");
    EXPECT_TRUE(state.observingSubscriptions());

    // A new scope view on the key asks for a frame.
    const auto token = hub.subscribe("view-1", [](const ScopeFrame&) {});
    // The observer runs here, not inside subscribe().
    clock.runPending();
    EXPECT_EQ(renderRevision, base + 1);
    hub.publish("view-1", ScopeFrame{"luma", {1}, 1, 0, 0});
    clock.runPending();
    ASSERT_TRUE(hub.latest("view-1"));
    state.setScopeKey("view-1"); // the same key again does nothing
    EXPECT_TRUE(hub.latest("view-1"));
    NotificationCenter::defaultCenter().post(ScopeHub::didSubscribeNotification, Json{{"key", "other"}});
    clock.runPending();
    // The posted key "other" is not the observed one, so no frame is asked for.
    EXPECT_EQ(renderRevision, base + 1);

    // Dropping the waveform clears the key's last frame.
    NativePostChain lutOnly;
    lutOnly.lut = NativePostChain::Lut{"k", 2, 1, {}, {}, std::nullopt};
    // The old chain has a waveform and the new one has none, so the state clears its scope key's
    // frame although the key itself stays set.
    state.setPostChain(lutOnly);
    EXPECT_FALSE(hub.latest("view-1"));
    hub.unsubscribe("view-1", token);
    state.setScopeKey(std::nullopt);
    EXPECT_FALSE(post.scopeKey());
    EXPECT_FALSE(state.observingSubscriptions());
}

TEST_F(CameraPostStateTest, LutUploadsReportRefusalsAndBumpForTheChainsKey) {
    CameraPostState state(host());
    NativePostChain c;
    c.lut = NativePostChain::Lut{"grade", 2, 1, {}, {}, std::nullopt};
    state.setPostChain(c);
    const int base = renderRevision;
    // A cube of size 2 needs 2 * 2 * 2 * 4 = 32 words.
    state.setLut("grade", 2, std::vector<std::uint16_t>(3)); // wrong length: refused
    EXPECT_EQ(errors, (std::vector<std::string>{"LUT se nepodařilo načíst"}));
    EXPECT_EQ(renderRevision, base + 1) << "the chain's key bumps even when refused";
    // 17 * 17 * 17 cells of four half floats make 19652 words; 0x3c00 is 1.0. An accepted upload
    // also warms the texture.
    state.setLut("grade", 17, std::vector<std::uint16_t>(17 * 17 * 17 * 4, 0x3c00));
    EXPECT_EQ(warmed, (std::vector<std::string>{"grade"}));
    EXPECT_EQ(renderRevision, base + 2);
    // Accepted as well, but the chain's LUT key is "grade", so the picture cannot change and no
    // frame is asked for.
    state.setLut("unused", 17, std::vector<std::uint16_t>(17 * 17 * 17 * 4, 0));
    EXPECT_EQ(renderRevision, base + 2);
}

} // namespace
} // namespace tarn
