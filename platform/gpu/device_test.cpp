/*
 * Exercises the device against a real GL context, from making textures and buffers to running
 * kernels and blits. The suite shares one device and queue; a typical test records a command
 * buffer, commits it, waits, checks its status and then reads results through a buffer's mapped
 * contents or a texture's getBytes. Bad arguments to direct calls show up in the returned
 * Expected, while bad recorded commands show up as an error status after the wait. The final test
 * makes a device of its own, because it has to destroy it while handles remain.
 */
#include "gpu/device.h"

#include <gtest/gtest.h>

#include "core/check.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarn::gpu {
namespace {

// One device for the suite: making a context costs tens of milliseconds.
class GpuTest : public ::testing::Test {
protected:
    // A failed ASSERT returns from this function at once, leaving device_ null and queue_ empty.
    // On success the unique_ptr gives up ownership, and TearDownTestSuite deletes the device.
    static void SetUpTestSuite() {
        auto made = Device::create();
        ASSERT_TRUE(made) << made.error().message;
        device_ = std::move(made.value()).release();
        queue_ = device_->makeCommandQueue();
    }
    static void TearDownTestSuite() {
        // The queue handle goes first, while the device it came from still exists.
        queue_.reset();
        delete device_;
        device_ = nullptr;
    }
    static Device& device() { return *device_; }
    static CommandQueue& queue() { return *queue_; }

    // Compiles the source and builds one pipeline from it. ASSERT macros contain a bare return and
    // cannot be used in a function with a result, so failures are recorded with EXPECT and
    // answered with null; callers must check the pointer before using it.
    static ComputePipelineRef pipeline(const std::string& source, const std::string& function) {
        auto lib = device().makeLibrary(source);
        EXPECT_TRUE(lib) << (lib ? "" : lib.error().message);
        if (!lib) return nullptr;
        auto p = (*lib)->makeComputePipeline(function);
        EXPECT_TRUE(p) << (p ? "" : p.error().message);
        return p ? *p : nullptr;
    }

    // A plain pointer, so the device ends in TearDownTestSuite and not during static destruction
    // at process exit.
    static inline Device* device_ = nullptr;
    static inline CommandQueueRef queue_;
};

TEST_F(GpuTest, MakesACoreContextWithComputeAndUniqueRegistryIds) {
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // version begins with "4.".
    EXPECT_EQ(device().glVersion().rfind("4.", 0), 0u) << device().glVersion();
    EXPECT_FALSE(device().name().empty());
    // The second device lives beside the shared one, so two contexts and their threads coexist
    // here while the ids are compared.
    auto other = Device::create();
    ASSERT_TRUE(other);
    EXPECT_NE((*other)->registryId(), device().registryId());
    EXPECT_GT((*other)->registryId(), 0u);
}

TEST_F(GpuTest, TexturesRoundTripInEveryFormat) {
    struct Case {
        PixelFormat format;
        TextureType type;
    };
    const Case cases[] = {
        {PixelFormat::rgba8Unorm, TextureType::type2D},   {PixelFormat::rgba16Float, TextureType::type2D},
        {PixelFormat::r16Float, TextureType::type2D},     {PixelFormat::r32Float, TextureType::type2D},
        {PixelFormat::depth32Float, TextureType::type2D}, {PixelFormat::rgba16Float, TextureType::type3D},
        {PixelFormat::r32Float, TextureType::type3D},     {PixelFormat::rgba32Float, TextureType::type2D},
        {PixelFormat::rgba32Float, TextureType::type3D}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        // A depth of 4 gives the 3D cases several slices; the 2D cases need depth 1, as other
        // depths are refused for them.
        const int w = 5, h = 3, d = c.type == TextureType::type3D ? 4 : 1;
        const std::size_t bpp = bytesPerPixel(c.format);
        auto tex = device().makeTexture({c.type, c.format, w, h, d, usageShaderRead});
        ASSERT_TRUE(tex) << tex.error().message;
        // Bit patterns that are exact in each format (depth: floats in 0...1).
        std::vector<unsigned char> data(bpp * w * h * d);
        // Bytes stay below 60 (0x3B). As the high byte of a half that never sets all the exponent
        // bits, so no NaN or infinity arises whose bits a conversion might change.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((i * 7) % 60);
        if (c.format == PixelFormat::depth32Float || c.format == PixelFormat::r32Float ||
            c.format == PixelFormat::rgba32Float) {
            auto* f = reinterpret_cast<float*>(data.data());
            // Multiples of 1/64 are exact in a float. The depth case has 5 * 3 = 15 values, so its
            // largest is 14/64, within the 0...1 range of depth.
            for (std::size_t i = 0; i < data.size() / 4; ++i) f[i] = static_cast<float>(i) / 64.0f;
        }
        ASSERT_TRUE((*tex)->replaceRegion({{}, {w, h, d}}, data.data(), bpp * w));
        // The filler differs from the expected data, so a read that reports success without
        // writing is caught.
        std::vector<unsigned char> back(data.size(), 0xAB);
        ASSERT_TRUE((*tex)->getBytes(back.data(), bpp * w, {{}, {w, h, d}}));
        EXPECT_EQ(back, data);
    }
}

TEST_F(GpuTest, SubRegionsHonourRowPitch) {
    auto tex = device().makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 4, usageShaderRead));
    ASSERT_TRUE(tex);
    std::vector<unsigned char> zero(64, 0);
    // Clears the whole texture first, since the last offset check expects zero outside the patch.
    // The pitch is 4 texels of 4 bytes.
    ASSERT_TRUE((*tex)->replaceRegion(Region::of2D(0, 0, 4, 4), zero.data(), 16));
    // A 2 x 2 patch given with a 12-byte row pitch (one texel of padding).
    const unsigned char patch[24] = {1, 2,  3,  4,  5,  6,  7,  8,  99, 99, 99, 99,
                                     9, 10, 11, 12, 13, 14, 15, 16, 99, 99, 99, 99};
    ASSERT_TRUE((*tex)->replaceRegion(Region::of2D(1, 2, 2, 2), patch, 12));
    std::vector<unsigned char> all(64);
    ASSERT_TRUE((*tex)->getBytes(all.data(), 16, Region::of2D(0, 0, 4, 4)));
    // Offsets are (row * 4 + column) * 4, so the patch's corner at column 1, row 2 starts at byte
    // 36. The 9 at row 3 proves the pitch was used: tightly packed rows would have taken the 99 at
    // patch[8] instead.
    EXPECT_EQ(all[(2 * 4 + 1) * 4], 1);
    EXPECT_EQ(all[(2 * 4 + 2) * 4 + 3], 8);
    EXPECT_EQ(all[(3 * 4 + 1) * 4], 9);
    EXPECT_EQ(all[(3 * 4 + 2) * 4 + 3], 16);
    EXPECT_EQ(all[(1 * 4 + 1) * 4], 0);
    // A 2 x 2 region at (3, 3) would reach column and row 4, outside the texture. The read after
    // it fails because a pitch of 2 bytes cannot hold a 16-byte row.
    EXPECT_FALSE((*tex)->replaceRegion(Region::of2D(3, 3, 2, 2), patch, 12));
    EXPECT_FALSE((*tex)->getBytes(all.data(), 2, Region::of2D(0, 0, 4, 4)));
}

TEST_F(GpuTest, BadTextureDescriptorsAreRefused) {
    // The refusals come back from makeTexture itself. In turn: a zero width, a depth format with
    // shader writes, a 2D texture with depth 3, a sample count of 4 on a single-sample type, a
    // multisample texture with one sample, and a multisample texture with shader writes.
    EXPECT_FALSE(device().makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 0, 4, usageShaderRead)));
    EXPECT_FALSE(device().makeTexture(
        TextureDescriptor::texture2D(PixelFormat::depth32Float, 4, 4, usageShaderRead | usageShaderWrite)));
    EXPECT_FALSE(device().makeTexture({TextureType::type2D, PixelFormat::rgba8Unorm, 2, 2, 3, usageShaderRead}));
    EXPECT_FALSE(device().makeTexture({TextureType::type2D, PixelFormat::rgba8Unorm, 2, 2, 1, usageShaderRead, 4}));
    EXPECT_FALSE(
        device().makeTexture(TextureDescriptor::texture2DMultisample(PixelFormat::r32Float, 2, 2, 1, usageShaderRead)));
    EXPECT_FALSE(device().makeTexture(
        TextureDescriptor::texture2DMultisample(PixelFormat::r32Float, 2, 2, 4, usageShaderRead | usageShaderWrite)));
}

// Every sample of a multisample texture holds the texel's value, as kernels read it.
constexpr const char* kSamplesSource = R"(#version 450 core
layout(binding = 0) uniform sampler2DMS src;
layout(std430, binding = 1) buffer Out { float result[]; };
void samples() {
    ivec2 gid = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = textureSize(src);
    if (gid.x >= size.x || gid.y >= size.y) return;
    for (int s = 0; s < 4; ++s) result[(gid.y * size.x + gid.x) * 4 + s] = texelFetch(src, gid, s).r;
}
)";

// Uploads one value per texel and has a kernel copy out the four samples, which getBytes refuses
// to read. Both formats go through the same steps, and the result must hold the uploaded value in
// all four sample slots.
TEST_F(GpuTest, MultisampleTexturesHoldTheirTexelsInEverySample) {
    auto read = pipeline(kSamplesSource, "samples");
    ASSERT_TRUE(read);
    const int w = 5, h = 3;
    for (auto format : {PixelFormat::depth32Float, PixelFormat::r32Float}) {
        SCOPED_TRACE(static_cast<int>(format));
        auto tex = device().makeTexture(
            TextureDescriptor::texture2DMultisample(format, w, h, 4, usageShaderRead | usageRenderTarget));
        ASSERT_TRUE(tex) << tex.error().message;
        EXPECT_EQ((*tex)->type(), TextureType::type2DMultisample);
        std::vector<float> texels(w * h);
        // Runs from 0.05 to 0.75 over the 15 texels, so the values also fit a depth texture's
        // range.
        for (int i = 0; i < w * h; ++i) texels[i] = 0.05f * float(i + 1);
        ASSERT_TRUE((*tex)->replaceRegion(Region::of2D(0, 0, w, h), texels.data(), 4 * w));
        const float corner = 0.99f;
        // Overwrites just the last texel, (4, 2), to show that a partial upload reaches its
        // samples too and leaves the neighbours alone. The expected list is changed to match.
        ASSERT_TRUE((*tex)->replaceRegion(Region::of2D(w - 1, h - 1, 1, 1), &corner, 4));
        texels.back() = corner;
        // Room for 5 * 3 * 4 = 60 floats. Sample s of texel i lands at i * 4 + s, the index the
        // kernel computes from its position.
        auto out = device().makeBuffer(sizeof(float) * w * h * 4);
        ASSERT_TRUE(out);
        auto cb = queue().makeCommandBuffer();
        auto enc = cb->makeComputeEncoder();
        enc->setPipeline(read);
        enc->setTexture(0, *tex);
        enc->setBuffer(1, *out);
        enc->dispatchThreads({w, h, 1});
        enc->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        // Checked before the contents are read, because after a failed buffer the mapped memory
        // would not hold the kernel's results.
        ASSERT_EQ(cb->status(), CommandBufferStatus::completed) << cb->error().value_or("");
        const auto* got = static_cast<const float*>((*out)->contents());
        for (int i = 0; i < w * h; ++i)
            for (int s = 0; s < 4; ++s) ASSERT_FLOAT_EQ(got[i * 4 + s], texels[i]) << i << " sample " << s;

        float back = 0;
        EXPECT_FALSE((*tex)->getBytes(&back, 4, Region::of2D(0, 0, 1, 1))) << "samples are not read back";
        EXPECT_FALSE((*tex)->replaceRegion(Region::of2D(w, 0, 1, 1), &corner, 4)) << "outside";
        auto single = device().makeTexture(TextureDescriptor::texture2D(format, w, h, usageShaderRead));
        auto bad = queue().makeCommandBuffer();
        auto blit = bad->makeBlitEncoder();
        // Recording gives no verdict here; the mismatch in sample counts appears as the buffer's
        // error status after the wait.
        blit->copyTexture(*tex, *single);
        blit->endEncoding();
        bad->commit();
        bad->waitUntilCompleted();
        EXPECT_EQ(bad->status(), CommandBufferStatus::error) << "samples do not copy into a single-sample texture";
    }
}

// Separates two kinds of failure. Source that does not compile fails in makeLibrary, with the
// offending identifier in the log; a function name the library lacks fails later, in
// makeComputePipeline, with functionMissing. The same library still yields a pipeline for the name
// it does have.
TEST_F(GpuTest, CompileFailuresCarryTheLogAndMissingKernelsAreNamed) {
    auto bad = device().makeLibrary("#version 450 core\nvoid k() { undeclaredThing = 1; }\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, GpuError::Kind::compileFailed);
    EXPECT_NE(bad.error().message.find("undeclaredThing"), std::string::npos) << bad.error().message;

    auto lib = device().makeLibrary("#version 450 core\nvoid present() { }\n");
    ASSERT_TRUE(lib) << lib.error().message;
    EXPECT_TRUE((*lib)->hasFunction("present"));
    auto missing = (*lib)->makeComputePipeline("absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, GpuError::Kind::functionMissing);
    EXPECT_TRUE((*lib)->makeComputePipeline("present"));
}

// Writes value.x plus the column into red and adds one to the texel's counter. The size test drops
// threads beyond the image, which exist because GL dispatches whole groups. Images and storage
// buffers have separate binding points, so both can use 0.
constexpr const char* kFillSource = R"(#version 450 core
layout(binding = 0) writeonly uniform image2D outImage;
layout(std430, binding = 0) readonly buffer Params { vec4 value; };
layout(std430, binding = 1) buffer Out { uint hits[]; };
void fill() {
    ivec2 gid = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(outImage);
    if (gid.x >= size.x || gid.y >= size.y) return;
    imageStore(outImage, gid, vec4(value.x + float(gid.x), value.y + float(gid.y), value.z, 1.0));
    atomicAdd(hits[gid.y * size.x + gid.x], 1u);
}
)";

TEST_F(GpuTest, DispatchCoversTheGridOnceWithInlineParameters) {
    auto fill = pipeline(kFillSource, "fill");
    ASSERT_TRUE(fill);
    // Width times height already equals the total, so this pipeline's groups are one thread deep.
    EXPECT_EQ(fill->threadgroupSize().width * fill->threadgroupSize().height, fill->maxTotalThreadsPerThreadgroup());
    const int w = 37, h = 5; // not a multiple of the threadgroup
    auto tex = device().makeTexture(
        TextureDescriptor::texture2D(PixelFormat::r32Float, w, h, usageShaderRead | usageShaderWrite));
    // The grid needs 37 * 5 = 185 counters; the 16 after them act as a guard strip. Both checks
    // rely on makeBuffer handing out zero-filled memory, since nothing here clears it.
    auto hits = device().makeBuffer(sizeof(std::uint32_t) * (w * h + 16));
    ASSERT_TRUE(tex && hits);

    auto cb = queue().makeCommandBuffer();
    auto enc = cb->makeComputeEncoder();
    ASSERT_TRUE(enc);
    // The first encoder is still open, so the second request must give null.
    EXPECT_FALSE(cb->makeComputeEncoder()) << "one encoder at a time";
    enc->setPipeline(fill);
    enc->setTexture(0, *tex);
    const float params[4] = {100, 0, 0, 0};
    enc->setBytes(0, params, sizeof params);
    enc->setBuffer(1, *hits);
    enc->dispatchThreads({w, h, 1});
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(cb->status(), CommandBufferStatus::completed) << cb->error().value_or("");

    const auto* counts = static_cast<const std::uint32_t*>((*hits)->contents());
    // A skipped thread would leave 0 and a repeated one 2 or more, which is why the kernel counts
    // with an atomic add.
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(counts[i], 1u) << i;
    for (int i = w * h; i < w * h + 16; ++i) ASSERT_EQ(counts[i], 0u) << i;
    std::vector<float> red(w * h);
    ASSERT_TRUE((*tex)->getBytes(red.data(), 4 * w, Region::of2D(0, 0, w, h)));
    // The last texel is column 36, so it holds 100 + 36 = 136. The row went into green, which a
    // single-channel texture does not keep.
    EXPECT_FLOAT_EQ(red[0], 100);
    EXPECT_FLOAT_EQ(red[w * h - 1], 100 + w - 1);
}

// Two dispatches in one encoder use the same inline slot with different bytes. If the second
// setBytes replaced the first one's data, both textures would read 20.
TEST_F(GpuTest, EachDispatchKeepsItsOwnInlineBytes) {
    auto fill = pipeline(kFillSource, "fill");
    ASSERT_TRUE(fill);
    auto a = device().makeTexture(TextureDescriptor::texture2D(PixelFormat::r32Float, 2, 2, usageShaderWrite));
    auto b = device().makeTexture(TextureDescriptor::texture2D(PixelFormat::r32Float, 2, 2, usageShaderWrite));
    auto hits = device().makeBuffer(64);
    ASSERT_TRUE(a && b && hits);
    auto cb = queue().makeCommandBuffer();
    auto enc = cb->makeComputeEncoder();
    enc->setPipeline(fill);
    enc->setBuffer(1, *hits);
    for (auto& [tex, v] : {std::pair{*a, 10.0f}, std::pair{*b, 20.0f}}) {
        // This array dies at the end of the loop pass, before the commit, so setBytes has to take
        // a copy.
        const float params[4] = {v, 0, 0, 0};
        enc->setTexture(0, tex);
        enc->setBytes(0, params, sizeof params);
        enc->dispatchThreads({2, 2, 1});
    }
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    float va = 0, vb = 0;
    ASSERT_TRUE((*a)->getBytes(&va, 4, Region::of2D(0, 0, 1, 1)));
    ASSERT_TRUE((*b)->getBytes(&vb, 4, Region::of2D(0, 0, 1, 1)));
    EXPECT_EQ(va, 10);
    EXPECT_EQ(vb, 20);
}

// Eight threads record and commit five buffers apiece on the shared queue. The completion handlers
// must then report the ids in commit order, and the memory must hold what the last committed fill
// wrote.
TEST_F(GpuTest, BuffersRecordedOnManyThreadsRunInCommitOrder) {
    auto buffer = device().makeBuffer(16);
    ASSERT_TRUE(buffer);
    std::mutex m;
    std::vector<int> order;
    std::vector<CommandBufferRef> all;
    std::mutex commitMutex;
    std::vector<int> committed;
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // Ids run from 1 to 7 * 5 + 4 + 1 = 40. They fit the fill byte and differ from the
                // zero a new buffer holds.
                const int id = t * 5 + i + 1;
                auto cb = queue().makeCommandBuffer();
                auto blit = cb->makeBlitEncoder();
                blit->fillBuffer(*buffer, 0, 16, static_cast<std::uint8_t>(id));
                blit->endEncoding();
                cb->addCompletedHandler([&, id](CommandBuffer&) {
                    // Handlers run on the device's completion thread, not on the recording one, so
                    // the list needs its own lock.
                    std::lock_guard lock(m);
                    order.push_back(id);
                });
                // Noting the id and committing under one lock makes the list match the real commit
                // order; with the lock around the list alone, another thread could commit in
                // between. It also guards the shared vector of buffers. Recording stays outside,
                // so that part does overlap between threads.
                std::lock_guard lock(commitMutex);
                committed.push_back(id);
                cb->commit();
                all.push_back(cb);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Waiting for all of them lets the handlers finish first, after which order can be read
    // without the lock and the captured locals may go out of scope.
    for (auto& cb : all) cb->waitUntilCompleted();
    EXPECT_EQ(order, committed);
    EXPECT_EQ(static_cast<const std::uint8_t*>((*buffer)->contents())[15], committed.back());
}

TEST_F(GpuTest, StatusErrorAndGpuTime) {
    auto ok = queue().makeCommandBuffer();
    EXPECT_EQ(ok->status(), CommandBufferStatus::notEnqueued);
    CommandBufferStatus seen = CommandBufferStatus::notEnqueued;
    // The status must already be final when the handler runs, not just after the wait returns. The
    // buffer has no commands, yet it still completes and gets its times.
    ok->addCompletedHandler([&](CommandBuffer& cb) { seen = cb.status(); });
    ok->commit();
    ok->waitUntilCompleted();
    EXPECT_EQ(seen, CommandBufferStatus::completed);
    EXPECT_GT(ok->gpuStartTime(), 0);
    EXPECT_GE(ok->gpuEndTime(), ok->gpuStartTime());

    auto bad = queue().makeCommandBuffer();
    auto enc = bad->makeComputeEncoder();
    enc->dispatchThreads({1, 1, 1}); // no pipeline
    enc->endEncoding();
    bool handled = false;
    // One flag covers two conditions: it stays false if the handler is not called, or if it is
    // called with another status.
    bad->addCompletedHandler([&](CommandBuffer& cb) { handled = cb.status() == CommandBufferStatus::error; });
    bad->commit();
    bad->waitUntilCompleted();
    EXPECT_TRUE(handled);
    EXPECT_EQ(bad->status(), CommandBufferStatus::error);
    EXPECT_NE(bad->error().value_or("").find("pipeline"), std::string::npos);
}

// A posted texture comes back while the GPU thread is still busy with the
// work before it, and is made in time for the work after it; storage the
// driver refuses fails the buffers that use it.
TEST_F(GpuTest, PostedTexturesComeBackAtOnceAndFollowTheQueuedWork) {
    std::promise<void> open;
    auto gate = open.get_future().share();
    auto busy = queue().makeCommandBuffer();
    // Blocks the GPU thread until the promise is set, giving a definite stretch in which queued
    // work cannot run.
    busy->encodeNative([gate] {
        gate.wait();
        return std::string();
    });
    busy->commit();
    // Posted from a helper thread, so that a postTexture that wrongly waits holds up the helper
    // and not the test, which can time out and open the gate.
    auto posting = std::async(std::launch::async, [] {
        return device().postTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 2, 2, usageShaderRead));
    });
    const bool atOnce = posting.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Must come before the assertion. A failed ASSERT returns, and the destructor of a future from
    // std::async waits for its task; with the gate still shut, that would hang the test.
    open.set_value();
    ASSERT_TRUE(atOnce) << "the posted texture waited for the GPU thread";
    auto tex = posting.get();
    ASSERT_TRUE(tex);
    const std::uint8_t px[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Nothing waits for the storage explicitly. The upload is queued behind the creation, so it
    // finds the texture made.
    ASSERT_TRUE((*tex)->replaceRegion(Region::of2D(0, 0, 2, 2), px, 8));
    std::uint8_t back[16] = {};
    ASSERT_TRUE((*tex)->getBytes(back, 8, Region::of2D(0, 0, 2, 2)));
    EXPECT_EQ(std::memcmp(px, back, sizeof px), 0);
    busy->waitUntilCompleted();

    // Wider than any driver takes: refused on the GPU thread, not here.
    const auto huge = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 1 << 20, 1, usageShaderRead);
    // The same descriptor goes both ways: the synchronous call can report outOfMemory itself,
    // while the posted one returns a handle before the driver has been asked.
    auto synchronous = device().makeTexture(huge);
    ASSERT_FALSE(synchronous);
    EXPECT_EQ(synchronous.error().kind, GpuError::Kind::outOfMemory);
    auto refused = device().postTexture(huge);
    ASSERT_TRUE(refused);
    auto cb = queue().makeCommandBuffer();
    auto blit = cb->makeBlitEncoder();
    // The copy fits both regions, so the refused storage of the source is what fails it. The
    // message is compared in full, as the device's interface promises that text.
    blit->copyTexture(*refused, {}, {2, 1, 1}, *tex, {});
    blit->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(cb->status(), CommandBufferStatus::error);
    EXPECT_EQ(cb->error().value_or(""), "texture storage refused");
    EXPECT_FALSE((*refused)->getBytes(back, 8, Region::of2D(0, 0, 2, 1)));
}

// A posted buffer comes back while the GPU thread is still busy with the work
// before it, unmapped until that thread reaches it; then zero-filled and
// written by the work after it.
TEST_F(GpuTest, PostedBuffersComeBackAtOnceAndFollowTheQueuedWork) {
    std::promise<void> open;
    auto gate = open.get_future().share();
    auto busy = queue().makeCommandBuffer();
    busy->encodeNative([gate] {
        gate.wait();
        return std::string();
    });
    busy->commit();
    auto posting = std::async(std::launch::async, [] { return device().postBuffer(16); });
    const bool atOnce = posting.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Optional, because after a timeout there is no result, and fetching one would block while the
    // gate is shut.
    std::optional<Expected<BufferRef, GpuError>> buffer;
    if (atOnce) buffer = posting.get();
    // Has to be sampled before the gate opens; afterwards the GPU thread may map the buffer at any
    // moment. The chain tests the optional, then the Expected, then the mapped pointer.
    const bool unmapped = buffer && *buffer && !(**buffer)->contents();
    // Opened ahead of the assertions, since after a timeout the async future's destructor would
    // otherwise wait for ever.
    open.set_value();
    ASSERT_TRUE(atOnce) << "the posted buffer waited for the GPU thread";
    ASSERT_TRUE(*buffer);
    EXPECT_TRUE(unmapped) << "mapped before the GPU thread made it";
    auto cb = queue().makeCommandBuffer();
    auto blit = cb->makeBlitEncoder();
    // Covers bytes 4 to 11. The untouched bytes on both sides show that the new storage was
    // zero-filled.
    blit->fillBuffer(**buffer, 4, 8, 0xab);
    blit->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(cb->status(), CommandBufferStatus::completed);
    const auto* bytes = static_cast<const std::uint8_t*>((**buffer)->contents());
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], i >= 4 && i < 12 ? 0xab : 0) << i;
}

// Sends 32 bytes from a buffer through two textures and back in a single encoder. Each texture
// step reads what the step before it wrote, so the result is right only if the commands run in
// recorded order and see each other's writes.
TEST_F(GpuTest, BlitsCopyBetweenTexturesAndBuffers) {
    auto src = device().makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 2, usageShaderRead));
    auto dst = device().makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 2, usageShaderRead));
    auto staging = device().makeBuffer(64);
    auto copy = device().makeBuffer(64);
    ASSERT_TRUE(src && dst && staging && copy);
    std::array<unsigned char, 32> pixels{};
    for (int i = 0; i < 32; ++i) pixels[i] = static_cast<unsigned char>(i + 1);
    // Written straight through the mapped pointer, and before the commit, so the copy finds the
    // data in place.
    std::memcpy((*staging)->contents(), pixels.data(), 32);

    auto cb = queue().makeCommandBuffer();
    auto blit = cb->makeBlitEncoder();
    blit->copyBufferToTexture(*staging, 0, 16, 0, *src, Region::of2D(0, 0, 4, 2));
    blit->copyTexture(*src, *dst);
    // The 32 bytes of two 16-byte rows land at 16 to 47 of the destination buffer.
    blit->copyTextureToBuffer(*dst, Region::of2D(0, 0, 4, 2), *copy, 16, 16);
    // Source and destination are the same buffer, but bytes 16 to 23 and 48 to 55 do not overlap.
    blit->copyBuffer(*copy, 16, *copy, 48, 8);
    blit->fillBuffer(*copy, 0, 4, 0x7F);
    blit->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(cb->status(), CommandBufferStatus::completed) << cb->error().value_or("");
    const auto* out = static_cast<const unsigned char*>((*copy)->contents());
    EXPECT_EQ(std::memcmp(out + 16, pixels.data(), 32), 0);
    EXPECT_EQ(std::memcmp(out + 48, pixels.data(), 8), 0);
    EXPECT_EQ(out[0], 0x7F);
    // The fill covers bytes 0 to 3, and the texture's rows start at 16, so byte 4 keeps its
    // initial zero.
    EXPECT_EQ(out[4], 0);

    auto outside = queue().makeCommandBuffer();
    auto b2 = outside->makeBlitEncoder();
    // Needs 40 + 2 * 16 = 72 bytes of a 64-byte buffer.
    b2->copyTextureToBuffer(*dst, Region::of2D(0, 0, 4, 2), *copy, 40, 16); // runs past the buffer
    b2->endEncoding();
    outside->commit();
    outside->waitUntilCompleted();
    EXPECT_EQ(outside->status(), CommandBufferStatus::error);
}

// Takes one filtered sample from the middle of the 2D texture and one exact texel from the 3D one.
// Threads other than the first of the group return early, so a single thread writes the results.
constexpr const char* kSampleSource = R"(#version 450 core
layout(binding = 0) uniform sampler2D src;
layout(binding = 1) uniform sampler3D lut;
layout(std430, binding = 2) buffer Out { vec4 result[]; };
void probe() {
    if (gl_GlobalInvocationID.x > 0u || gl_GlobalInvocationID.y > 0u) return;
    result[0] = texture(src, vec2(0.5, 0.5));
    result[1] = texelFetch(lut, ivec3(1, 0, 1), 0);
}
)";

TEST_F(GpuTest, SamplersAndThreeDimensionalTexturesReadInKernels) {
    auto probe = pipeline(kSampleSource, "probe");
    ASSERT_TRUE(probe);
    auto src = device().makeTexture(TextureDescriptor::texture2D(PixelFormat::r32Float, 2, 1, usageShaderRead));
    auto lut = device().makeTexture(TextureDescriptor::texture3D(PixelFormat::r32Float, 2, 2, 2, usageShaderRead));
    auto out = device().makeBuffer(32);
    ASSERT_TRUE(src && lut && out);
    const float two[2] = {0, 1};
    ASSERT_TRUE((*src)->replaceRegion(Region::of2D(0, 0, 2, 1), two, 8));
    float cube[8];
    // The value equals the texel's linear index, x + 2 * y + 4 * z, so a mixed-up axis or slice
    // pitch gives a wrong number.
    for (int i = 0; i < 8; ++i) cube[i] = static_cast<float>(i);
    ASSERT_TRUE((*lut)->replaceRegion(Region::of3D(2, 2, 2), cube, 8));
    for (auto filter : {SamplerFilter::linear, SamplerFilter::nearest}) {
        auto cb = queue().makeCommandBuffer();
        auto enc = cb->makeComputeEncoder();
        enc->setPipeline(probe);
        enc->setTexture(0, *src, filter);
        enc->setTexture(1, *lut);
        enc->setBuffer(2, *out);
        enc->dispatchThreads({1, 1, 1});
        enc->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        const auto* r = static_cast<const float*>((*out)->contents());
        // The two texel centres lie at 0.25 and 0.75, so linear filtering at 0.5 averages 0 and 1.
        // Nearest takes floor(0.5 * 2) = texel 1, which holds 1.
        EXPECT_FLOAT_EQ(r[0], filter == SamplerFilter::linear ? 0.5f : 1.0f);
        // Index 4 is the x of the second vec4. The fetch names a texel directly, so the filter
        // chosen for the other texture has no effect on it.
        EXPECT_FLOAT_EQ(r[4], 5.0f); // x 1, y 0, z 1 -> 1 + 2 * 2
    }
}

// Reads one texel both as raw words and as sampled floats. The sampler and the image share the
// number 0 because GL counts texture units and image units apart. The image formats follow the
// texel sizes: rg32ui for 8 bytes, r32ui for 4.
constexpr const char* kBitsSource = R"(#version 450 core
layout(binding = 0) uniform sampler2D src;
layout(binding = 0, rg32ui) readonly uniform uimage2D srcBits;
layout(binding = 1, r32ui) readonly uniform uimage2D pxBits;
layout(std430, binding = 2) buffer Out { uvec4 result[]; };
void words() {
    if (gl_GlobalInvocationID.x > 0u || gl_GlobalInvocationID.y > 0u) return;
    result[0] = uvec4(imageLoad(srcBits, ivec2(1, 0)).xy, floatBitsToUint(texelFetch(src, ivec2(1, 0), 0).rg));
    result[1] = imageLoad(pxBits, ivec2(0, 1));
}
)";

// Half-float texels read as raw words match their halves and the sampled
// values; an 8-bit target reads as one word; a depth texture has no such view.
TEST_F(GpuTest, TexturesReadAsRawWords) {
    auto words = pipeline(kBitsSource, "words");
    ASSERT_TRUE(words);
    auto half = device().makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba16Float, 2, 1, usageShaderRead));
    auto px = device().makeTexture(
        TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 1, 2, usageShaderRead | usageShaderWrite));
    auto depth = device().makeTexture(TextureDescriptor::texture2D(PixelFormat::depth32Float, 1, 1, usageShaderRead));
    auto out = device().makeBuffer(32);
    ASSERT_TRUE(half && px && depth && out);
    // 0, 0, 0, 0 then 1.5, -2, +inf, 65504 as halves.
    const std::uint16_t halves[8] = {0, 0, 0, 0, 0x3e00, 0xc000, 0x7c00, 0x7bff};
    ASSERT_TRUE((*half)->replaceRegion(Region::of2D(0, 0, 2, 1), halves, 16));
    const std::uint8_t bytes[8] = {0, 0, 0, 0, 1, 2, 3, 4};
    ASSERT_TRUE((*px)->replaceRegion(Region::of2D(0, 0, 1, 2), bytes, 4));
    auto cb = queue().makeCommandBuffer();
    auto enc = cb->makeComputeEncoder();
    enc->setPipeline(words);
    // The sole binding made for slot 0, though the kernel reads that slot as an image and as a
    // sampler, so this call has to serve both.
    enc->setTextureBits(0, *half);
    enc->setTextureBits(1, *px);
    enc->setBuffer(2, *out);
    enc->dispatchThreads({1, 1, 1});
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(cb->status(), CommandBufferStatus::completed) << cb->error().value_or("");
    const auto* r = static_cast<const std::uint32_t*>((*out)->contents());
    // The earlier channel sits in the low half of a word: red 0x3e00 and green 0xc000 make
    // 0xc0003e00. Blue and alpha form the second word in the same way.
    EXPECT_EQ(r[0], 0xc0003e00u);
    EXPECT_EQ(r[1], 0x7bff7c00u);
    float rg[2];
    // Words 2 and 3 carry the sampled red and green as float bits; copying the bytes turns them
    // back into floats without a value conversion.
    std::memcpy(rg, r + 2, sizeof rg);
    EXPECT_EQ(rg[0], 1.5f);
    EXPECT_EQ(rg[1], -2.0f);
    // The texel at column 0, row 1 holds the bytes 1, 2, 3, 4, with the first in the lowest place.
    EXPECT_EQ(r[4], 0x04030201u);

    auto refused = queue().makeCommandBuffer();
    auto bad = refused->makeComputeEncoder();
    bad->setPipeline(words);
    // glBitsFormat has no integer format for depth32Float and returns 0, so this binding cannot be
    // honoured and the buffer must fail.
    bad->setTextureBits(0, *depth);
    bad->dispatchThreads({1, 1, 1});
    bad->endEncoding();
    refused->commit();
    refused->waitUntilCompleted();
    EXPECT_EQ(refused->status(), CommandBufferStatus::error);
}

#if TARN_DCHECK_IS_ON()
TEST_F(GpuTest, GlNamesAreForTheGpuThreadOnly) {
    int failures = 0;
    // Counts failed checks in place of the usual handling, through the pointer to failures. It is
    // installed before the texture and buffer are made, so a check tripped while making them would
    // push the count past the two expected from the glName calls on this thread.
    ScopedCheckFailureHandlerForTesting hook([](void* n, std::string_view) { ++*static_cast<int*>(n); }, &failures);
    auto texture = device().makeTexture(TextureDescriptor{});
    auto buffer = device().makeBuffer(16);
    ASSERT_TRUE(texture && buffer);
    (void)(*texture)->glName();
    (void)(*buffer)->glName();
    EXPECT_EQ(failures, 2);
}
#endif

// Keeps a texture, a buffer and an uncommitted command buffer past the end of their device. It
// stands outside the GpuTest fixture, as destroying the shared device would break the other tests.
TEST(GpuDeviceLifetime, HandlesOutlivingTheDeviceAreInert) {
    TextureRef tex;
    BufferRef buf;
    CommandBufferRef cb;
    {
        auto made = Device::create();
        ASSERT_TRUE(made);
        auto& device = **made;
        tex = *device.makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 2, 2, usageShaderRead));
        buf = *device.makeBuffer(8);
        // The queue is a temporary that goes at the end of this statement, so the command buffer
        // outlives its queue as well as the device.
        cb = device.makeCommandQueue()->makeCommandBuffer();
        EXPECT_NE(buf->contents(), nullptr);
    }
    unsigned char px[16];
    auto read = tex->getBytes(px, 8, Region::of2D(0, 0, 2, 2));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, GpuError::Kind::deviceUnavailable);
    // The mapping went with the device, so the handle must answer null and not the old pointer
    // seen inside the block.
    EXPECT_EQ(buf->contents(), nullptr);
    bool called = false;
    cb->addCompletedHandler([&](CommandBuffer&) { called = true; });
    // A commit with no device left must still run the handler and settle on an error; otherwise
    // the wait below would never return.
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_TRUE(called);
    EXPECT_EQ(cb->status(), CommandBufferStatus::error);
}

} // namespace
} // namespace tarn::gpu
