/*
 * Holds the bloom shader text, the frame-rate statistics and the locked store. Setters replace
 * whole values and getters return copies, so a reader keeps what it got whatever is written later.
 * Frame times come in through recordFrame or addFrameTime and leave through takeFrameTimes in the
 * form FrameStats::record accepts; GPU durations come from a command buffer handler and stay as a
 * bounded list to average. FrameStats has no lock of its own, so its callers must keep it to one
 * thread.
 */
#include "post/post_effect_resources.h"

#include <algorithm>
#include <cmath>

namespace tarn {

namespace {

// Two absent lists are equal, but an absent and an empty one are not. A list holding a NaN differs
// even from itself, so it always reads as changed.
bool sameFloats(const std::optional<std::vector<float>>& a, const std::optional<std::vector<float>>& b) {
    if (!a || !b) return !a && !b;
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i)
        if (!((*a)[i] == (*b)[i])) return false;
    return true;
}

// Erases from the front, where the oldest entries sit: 2401 entries under a cap of 2400 lose one.
void keepNewest(std::vector<double>& v, std::size_t cap) {
    if (v.size() > cap) v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(cap));
}

constexpr const char* kBloomSource = R"GLSL(#version 450 core

// Bloom: a soft-knee bright pass at a quarter size, a separable Gaussian, and
// the blurred light added back over the frame.
layout(binding = 0) uniform sampler2D inputTex;
layout(binding = 1) uniform sampler2D bloomTex;
layout(binding = 1, rgba16f) writeonly uniform image2D halfOut;
layout(binding = 2) writeonly uniform image2D targetOut;
layout(std430, binding = 0) readonly buffer Params { float v[]; };

void bloomThreshold() {
    ivec2 gid = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(halfOut);
    if (gid.x >= size.x || gid.y >= size.y) return;
    vec3 c = textureLod(inputTex, (vec2(gid) + 0.5) / vec2(size), 0.0).rgb;
    float threshold = v[0];
    float knee = v[1];
    float l = dot(c, vec3(0.2126, 0.7152, 0.0722));
    float soft = clamp(l - threshold + knee, 0.0, 2.0 * knee);
    soft = soft * soft / (4.0 * knee + 1e-4);
    float contribution = max(soft, l - threshold) / max(l, 1e-4);
    imageStore(halfOut, gid, vec4(c * contribution, 1.0));
}

// One direction of the Gaussian: v[0], v[1] the step, v[2] the radius, then
// the weights from the centre out. Edges clamp.
void bloomBlur() {
    ivec2 gid = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(halfOut);
    if (gid.x >= size.x || gid.y >= size.y) return;
    ivec2 last = textureSize(inputTex, 0) - ivec2(1);
    ivec2 dir = ivec2(int(v[0]), int(v[1]));
    int r = int(v[2]);
    vec3 sum = texelFetch(inputTex, min(gid, last), 0).rgb * v[3];
    for (int i = 1; i <= r; ++i) {
        float w = v[3 + i];
        sum += w * texelFetch(inputTex, clamp(gid + dir * i, ivec2(0), last), 0).rgb;
        sum += w * texelFetch(inputTex, clamp(gid - dir * i, ivec2(0), last), 0).rgb;
    }
    imageStore(halfOut, gid, vec4(sum, 1.0));
}

void bloomComposite() {
    ivec2 gid = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(targetOut);
    if (gid.x >= size.x || gid.y >= size.y) return;
    vec4 c = texelFetch(inputTex, min(gid, textureSize(inputTex, 0) - ivec2(1)), 0);
    vec3 b = textureLod(bloomTex, (vec2(gid) + 0.5) / vec2(size), 0.0).rgb;
    imageStore(targetOut, gid, vec4(c.rgb + b * v[0], c.a));
}
)GLSL";

} // namespace

// ---- FrameStats ----

void FrameStats::record(double t) {
    stamps_.push_back(t);
    keepNewest(stamps_, kCapacity);
}

void FrameStats::record(const std::vector<double>& times) {
    if (times.empty()) return;
    stamps_.insert(stamps_.end(), times.begin(), times.end());
    // Trimming after the whole batch is in means a batch longer than the cap keeps just its own
    // newest stamps.
    keepNewest(stamps_, kCapacity);
}

// The window is measured back from the newest stamp, not from the current time, so the result
// stays the same when frames stop coming. Stamps must be in ascending order, since the last and
// the first kept one give the span.
FrameStats::Summary FrameStats::summary(double window) const {
    Summary s;
    if (stamps_.empty()) return s;
    const double last = stamps_.back();
    std::vector<double> kept;
    for (double t : stamps_)
        if (t >= last - window) kept.push_back(t);
    s.frames = static_cast<int>(kept.size());
    if (kept.size() < 3) return s;
    const double n = static_cast<double>(kept.size());
    const double span = last - kept.front();
    // n stamps enclose n - 1 intervals, so 61 stamps over one second read as 60 fps. The floor of
    // 1e-6 keeps identical stamps from dividing by zero.
    s.fps = (n - 1) / std::max(span, 1e-6);
    std::vector<double> intervals;
    intervals.reserve(kept.size() - 1);
    for (std::size_t i = 1; i < kept.size(); ++i) intervals.push_back(kept[i] - kept[i - 1]);
    std::sort(intervals.begin(), intervals.end());
    const std::size_t m = intervals.size();
    // Picks the 99th percentile of the ascending intervals: 200 intervals give index 198, the
    // second longest, while up to 100 intervals give the longest one.
    const std::size_t idx = std::min(m - 1, static_cast<std::size_t>(std::floor(static_cast<double>(m) * 0.99)));
    s.low1 = 1.0 / std::max(intervals[idx], 1e-6);
    s.frameMs = span / (n - 1) * 1000.0;
    return s;
}

// ---- PostEffectResources ----

bool PostEffectResources::DofLive::operator==(const DofLive& o) const {
    return cameraId == o.cameraId && dof.focalMm == o.dof.focalMm && dof.tStop == o.dof.tStop &&
           dof.focusM == o.dof.focusM && sameFloats(dof.af, o.dof.af) && radScale == o.radScale;
}

std::optional<PostEffectResources::DofLive> PostEffectResources::dof() const {
    std::lock_guard guard(lock_);
    return dof_;
}

void PostEffectResources::setDof(std::optional<PostEffectResources::DofLive> v) {
    std::lock_guard guard(lock_);
    dof_ = std::move(v);
}

std::optional<NativePostChain> PostEffectResources::postChain() const {
    std::lock_guard guard(lock_);
    return postChain_;
}

void PostEffectResources::setPostChain(std::optional<NativePostChain> v) {
    std::lock_guard guard(lock_);
    postChain_ = std::move(v);
}

std::optional<std::string> PostEffectResources::scopeKey() const {
    std::lock_guard guard(lock_);
    return scopeKey_;
}

void PostEffectResources::setScopeKey(std::optional<std::string> v) {
    std::lock_guard guard(lock_);
    scopeKey_ = std::move(v);
}

std::optional<CameraPost::LogSource> PostEffectResources::logSource() const {
    std::lock_guard guard(lock_);
    return logSource_;
}

void PostEffectResources::setLogSource(std::optional<CameraPost::LogSource> v) {
    std::lock_guard guard(lock_);
    logSource_ = v;
}

std::optional<PostEffectResources::AutoFocus> PostEffectResources::autoFocus() const {
    std::lock_guard guard(lock_);
    return autoFocus_;
}

void PostEffectResources::setAutoFocus(std::optional<PostEffectResources::AutoFocus> v) {
    std::lock_guard guard(lock_);
    autoFocus_ = std::move(v);
}

std::array<float, 16> PostEffectResources::fogCamera() const {
    std::lock_guard g(lock_);
    return fogCamera_;
}

void PostEffectResources::setFogCamera(const std::array<float, 16>& m) {
    std::lock_guard g(lock_);
    fogCamera_ = m;
}

std::shared_ptr<const FogStage> PostEffectResources::fog() const {
    std::lock_guard g(lock_);
    return fog_;
}

void PostEffectResources::setFog(std::shared_ptr<const FogStage> stage) {
    std::lock_guard g(lock_);
    fog_ = std::move(stage);
}

void PostEffectResources::setCameraLook(std::optional<NativePostChain> chain, std::optional<std::string> key,
                                        std::optional<CameraPost::LogSource> source) {
    // One hold for all three writes, so no getter can run between them and meet a new chain beside
    // an old scope key.
    std::lock_guard g(lock_);
    postChain_ = std::move(chain);
    scopeKey_ = std::move(key);
    logSource_ = source;
}

std::optional<PostEffectResources::AutoFocus> PostEffectResources::takeFreshAutoFocus() {
    std::lock_guard g(lock_);
    if (!autoFocus_ || !autoFocus_->fresh) return std::nullopt;
    // The flag is cleared before the copy is made, so the returned value also has fresh false. The
    // measurement itself stays stored, and autoFocus() still returns it.
    autoFocus_->fresh = false;
    return autoFocus_;
}

PostEffectResources::Bloom PostEffectResources::bloom() const {
    std::lock_guard g(lock_);
    return bloom_;
}

void PostEffectResources::setBloom(const Bloom& bloom) {
    std::lock_guard g(lock_);
    bloom_ = bloom;
}

std::vector<double> PostEffectResources::takeFrameTimes() {
    std::lock_guard g(lock_);
    std::vector<double> out;
    // The swap hands the stamps out without copying them, and reserving the same capacity again
    // lets the next batch of that size be pushed without reallocating.
    out.swap(frameTimes_);
    frameTimes_.reserve(out.capacity());
    return out;
}

void PostEffectResources::recordFrame(const gpu::Texture& input, const gpu::Texture& target, double t, bool logFirst) {
    bool first = false;
    {
        std::lock_guard g(lock_);
        frameTimes_.push_back(t);
        keepNewest(frameTimes_, kMaxFrameTimes);
        // The first call settles this even when logFirst is false: a later call with logFirst true
        // logs nothing, and sourceFormat_ keeps the first frame's format.
        if (!loggedFormat_) {
            loggedFormat_ = true;
            sourceFormat_ = input.pixelFormat();
            first = logFirst;
        }
    }
    // Logged after the lock is released, so writing the message does not hold up the other thread.
    if (first) {
        log_.info("Post: zdroj ", static_cast<unsigned long>(input.pixelFormat()), " ", input.width(), "×",
                  input.height(), ", cíl usage ", static_cast<unsigned long>(target.usage()));
    }
}

void PostEffectResources::addFrameTime(double t) {
    std::lock_guard g(lock_);
    frameTimes_.push_back(t);
    keepNewest(frameTimes_, kMaxFrameTimes);
}

void PostEffectResources::addGpuMs(double ms) {
    // Written as a negation so that NaN is turned away together with zero and negative values.
    if (!(ms > 0)) return;
    std::lock_guard g(lock_);
    gpuMs_.push_back(ms);
    if (gpuMs_.size() > kMaxGpuTimes) gpuMs_.erase(gpuMs_.begin(), gpuMs_.end() - kMaxGpuTimes);
}

std::vector<double> PostEffectResources::gpuMs() const {
    std::lock_guard g(lock_);
    return gpuMs_;
}

std::optional<double> PostEffectResources::meanGpuMs() const {
    // gpuMs() takes the lock itself; holding it here as well would deadlock, as the mutex is not
    // recursive. The sum then runs on the copy, outside the lock.
    const auto copy = gpuMs();
    if (copy.empty()) return std::nullopt;
    double sum = 0;
    for (double v : copy) sum += v;
    return sum / static_cast<double>(copy.size());
}

std::optional<gpu::PixelFormat> PostEffectResources::sourceFormat() const {
    std::lock_guard g(lock_);
    return sourceFormat_;
}

std::function<void(gpu::CommandBuffer&)>
PostEffectResources::gpuTimeRecorder(const std::weak_ptr<PostEffectResources>& weak) {
    // The handler may run after the owner has let the resources go; the weak pointer then fails to
    // lock and the time is dropped. The stamps are in seconds, so 0.004 becomes 4 ms.
    return [weak](gpu::CommandBuffer& cb) {
        const double ms = (cb.gpuEndTime() - cb.gpuStartTime()) * 1000;
        if (!(ms > 0)) return;
        if (auto self = weak.lock()) self->addGpuMs(ms);
    };
}

// The one long operation done under the lock: the compile happens once.
PostEffectResources::BloomPipelines PostEffectResources::compileBloom(gpu::Device& device) {
    std::lock_guard g(lock_);
    // Only the first call looks at its device; later ones return what is stored, so one resources
    // object must serve one device.
    if (deviceId_ != 0) return bloomPipelines_;
    // Set before compiling, so that a failure also counts as an attempt and is not repeated every
    // frame.
    deviceId_ = device.registryId();
    auto library = device.makeLibrary(kBloomSource);
    if (!library) {
        log_.error("Bloom shadery se nezkompilovaly: ", library.error().message);
        return bloomPipelines_;
    }
    BloomPipelines made;
    // Each kernel stands alone: a failure leaves its own slot empty while the others are kept, and
    // a function missing from the library is not even logged. Callers must therefore check each
    // pipeline before using it.
    for (auto [name, slot] : {std::pair{"bloomThreshold", &made.threshold},
                              std::pair{"bloomComposite", &made.composite}, std::pair{"bloomBlur", &made.blur}}) {
        auto pipeline = (*library)->makeComputePipeline(name);
        if (pipeline) {
            *slot = *pipeline;
        } else if (pipeline.error().kind != gpu::GpuError::Kind::functionMissing) {
            log_.error("Bloom shadery se nezkompilovaly: ", pipeline.error().message);
        }
    }
    bloomPipelines_ = made;
    return bloomPipelines_;
}

bool PostEffectResources::bloomCompileAttempted() const {
    std::lock_guard g(lock_);
    return deviceId_ != 0;
}

} // namespace tarn
