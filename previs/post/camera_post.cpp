/*
 * Records the final look pass for a frame: an optional lens stage, then the LUT, log, false colour
 * and gamut work set up by makeSetup, plus an optional tap that samples the picture for a scope.
 * The lens result, if there is one, replaces the source as input to both the tap and the look
 * pass. The LUT is looked up before makeSetup because its size decides whether the parameters
 * switch it on. The returned flag says only whether the look pass writing the target was recorded.
 */
#include "post/camera_post.h"

#include <cmath>
#include <limits>
#include <memory>

#include "post/camera_post_luts.h"
#include "post/post_chain_rules.h"
#include "post/scope_hub.h"
#include "post/scope_math.h"
#include "post/slog3_math.h"

namespace tarn::CameraPost {

namespace {

// Serves as a clip level that is never reached, and as the upper bound that rejects an infinite
// strength.
constexpr float kFloatMax = std::numeric_limits<float>::max();
// Scene units per unit of the renderer's linear output at 0 stops of headroom.
constexpr float kSceneScale = 1.5079644918441772f;

float element(const std::vector<float>& v, std::size_t i, float fallback) {
    return i < v.size() && std::isfinite(v[i]) ? v[i] : fallback;
}

bool logApplies(const NativePostChain& chain, const std::optional<LogSource>& logSource) {
    return logSource && hasActiveLog(chain);
}

} // namespace

// A chain that carries a log block gets its LUT only if the log step really applies to this
// source; otherwise the LUT would receive a signal it was not meant for. The comparisons on
// strength also reject NaN and infinity.
bool lutWanted(const NativePostChain& chain, const std::optional<LogSource>& logSource) {
    if (!chain.lut || !lutMatchesSignal(chain)) return false;
    if (chain.log && !logApplies(chain, logSource)) return false;
    const float strength = chain.lut->strength;
    return strength > 0 && strength <= kFloatMax;
}

// Works purely from its arguments and records nothing on the GPU. Spare fourth lanes carry extra
// values: gamut[0][3] and gamut[1][3] flag a P3 source and target, dmin[3] holds the LUT strength
// and dmax[3] its size.
Setup makeSetup(const NativePostChain& chain, const Request& request, int lutSize) {
    const auto& logSource = request.logSource;
    const bool sourceInDisplayP3 = request.sourceInDisplayP3;
    const bool encodedOutput = request.encodedOutput;
    Setup s;
    auto& p = s.params;
    p.dmax = {1, 1, 1, 0};
    p.gamut = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

    if (!logSource) {
        p.gamut[0][3] = sourceInDisplayP3 ? 1 : 0;
    } else {
        // Headroom that is not finite counts as 5 stops, which makes the scale about 1.508 * 32 =
        // 48.25. apply uses the matching 1/32 for the lens.
        const float h = std::isfinite(logSource->headroomStops) ? logSource->headroomStops : 5.0f;
        p.logp = {0, kSceneScale * std::exp2(h), kFloatMax, h};
        if (hasActiveLog(chain)) {
            p.logp[0] = 1;
            const float clip = chain.log->clipStops;
            // The clip is given in stops above 0.18 grey, so 6 stops give 0.18 * 64 = 11.52.
            // Without a finite value the limit stays out of reach.
            if (std::isfinite(clip)) p.logp[2] = static_cast<float>(0.18 * std::exp2(static_cast<double>(clip)));
            // If no rows come back the identity stays. The copy leaves the fourth lanes alone, as
            // they hold the P3 flags.
            if (auto rows = SLog3Math::gamutRows(chain.log->gamut, logSource->displayP3)) {
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) p.gamut[r][c] = (*rows)[r][c];
            }
        }
        p.gamut[0][3] = sourceInDisplayP3 || logSource->displayP3 ? 1 : 0;
    }
    p.gamut[1][3] = request.targetInDisplayP3 && !encodedOutput ? 1 : 0;

    // A size of 0 means that no texture was found, so the LUT stays off even if the chain wants
    // it.
    if (lutSize > 0 && lutWanted(chain, logSource)) {
        const auto& lut = *chain.lut;
        for (std::size_t i = 0; i < 3; ++i) {
            float lo = element(lut.domainMin, i, 0);
            float hi = element(lut.domainMax, i, 1);
            // An empty or reversed domain becomes one unit wide, so 0.2 to 0.2 turns into 0.2 to
            // 1.2 and the range is never zero.
            if (!(hi > lo)) hi = lo + 1;
            p.dmin[i] = lo;
            p.dmax[i] = hi;
        }
        p.dmin[3] = std::min(lut.strength, 1.0f);
        p.dmax[3] = static_cast<float>(lutSize);
        p.flags[0] = 1;
        s.lutBound = true;
    }

    const std::vector<ScopeMath::Band>* table = nullptr;
    if (chain.falseColor == "arri") {
        p.flags[1] = 1;
        table = &ScopeMath::arriBands();
        s.bandTable = CameraPostBandTable::arri;
    } else if (chain.falseColor == "classic") {
        p.flags[1] = 2;
        table = &ScopeMath::classicBands();
        s.bandTable = CameraPostBandTable::classic;
    }
    if (table) {
        for (std::size_t i = 0; i < table->size(); ++i) {
            const auto& b = (*table)[i];
            // The third number marks the table's last band, so the shader can tell it from the
            // others.
            s.bands.push_back(
                {{static_cast<float>(b.from), static_cast<float>(b.to), i + 1 == table->size() ? 1.0f : 0.0f, 0},
                 {static_cast<float>(b.rgb[0]), static_cast<float>(b.rgb[1]), static_cast<float>(b.rgb[2]), 1}});
        }
    }
    p.flags[2] = encodedOutput ? 1 : 0;
    p.flags[3] = chain.measure == "graded" ? 1 : 0;
    // The first two entries are the scope grid's size; they stay 0 here and are filled in by apply
    // for the tap alone.
    p.scope = {0, 0, static_cast<float>(s.bands.size()), chain.falseColor == "arri" ? 1.0f : 0.0f};
    return s;
}

bool apply(gpu::Device& device, gpu::CommandBuffer& commandBuffer, const NativePostChain& chain,
           const Request& request) {
    const gpu::TextureRef& source = request.source;
    const gpu::TextureRef& target = request.target;
    const auto& logSource = request.logSource;
    const auto& scopeKey = request.scopeKey;
    const bool sourceInDisplayP3 = request.sourceInDisplayP3;
    CameraLensScratch* lensScratch = request.lensScratch;
    if (!source || !target) return false;
    const auto kernels = CameraPostKernels::shared(device);
    if (!kernels) return false;
    const bool writable = target->allows(gpu::usageShaderWrite);

    gpu::TextureRef input = source;
    bool lensApplied = false;
    // The lens runs only if the target can be written, since its result reaches the target through
    // the look pass.
    if (lensScratch && writable && CameraLensPost::isActive(CameraLensPost::resolve(chain.lens))) {
        // Left empty without a log source, which tells the lens stage that the picture is
        // display-referred. With one, it is 2^-headroom, for example 1/32 at 5 stops.
        std::optional<float> exposure;
        if (logSource)
            exposure = std::isfinite(logSource->headroomStops) ? std::exp2(-logSource->headroomStops) : 1.0f / 32;
        const bool p3 = sourceInDisplayP3 || (logSource && logSource->displayP3);
        // If the lens stage returns nothing, input stays the plain source and the look pass
        // carries on without it.
        if (auto out = CameraLensPost::apply(device, commandBuffer, source, chain.lens, exposure, p3,
                                             gpu::PixelFormat::rgba16Float, *lensScratch)) {
            input = out;
            lensApplied = true;
        }
    }

    gpu::TextureRef lut;
    int lutSize = 0;
    if (lutWanted(chain, logSource)) {
        auto found = CameraPostLuts::shared().texture(chain.lut->key, device);
        lut = found.texture;
        lutSize = lut ? found.size : 0;
    }
    const Setup setup = makeSetup(chain, request, lutSize);

    // lensApplied has to count here; otherwise a lens with no other effect would be computed and
    // never reach the target.
    const bool runPost = writable && (request.always || sourceInDisplayP3 || setup.lutBound || !setup.bands.empty() ||
                                      logSource.has_value() || lensApplied);

    // The scope tap: only while somebody watches the key, at most every 0.1 s.
    std::shared_ptr<ScopeTap> tap;
    const auto mode = chain.waveform ? ScopeMath::waveformMode(*chain.waveform) : std::nullopt;
    // claim comes last in the condition, so a frame without a waveform mode or key does not use up
    // the key's turn.
    if (mode && scopeKey && ScopeHub::shared().claim(*scopeKey)) {
        const int rows = ScopeMath::sampleRows(static_cast<double>(target->width()) / std::max(target->height(), 1));
        if (rows >= 1 && rows <= 256) {
            const auto& taps = ScopeTaps::shared();
            if (auto buffer = taps->acquire(*scopeKey, device, ScopeTaps::bufferLength)) {
                // The callback holds the pool weakly, so a tap still waiting for the GPU does not
                // keep the pool alive.
                std::weak_ptr<ScopeTaps> weakTaps = taps;
                tap = std::make_shared<ScopeTap>(*scopeKey, buffer, rows, *mode, [weakTaps, key = *scopeKey] {
                    if (auto t = weakTaps.lock()) t->release(key);
                });
            }
        }
    }
    if (!tap && !runPost) return false;

    auto encoder = commandBuffer.makeComputeEncoder();
    if (!encoder) {
        // No completion handler will be registered for this tap, so its callback has to be called
        // here.
        if (tap) tap->onDone();
        return false;
    }
    const gpu::TextureRef& lutTexture = setup.lutBound ? lut : kernels->emptyLut;
    const ToneCurveGpu curve = SLog3Math::agx().gpuCurve();
    if (tap) {
        // A copy, so that the scope grid's size does not leak into the parameters of the look
        // pass.
        CameraPostParams scopeParams = setup.params;
        scopeParams.scope[0] = 256;
        scopeParams.scope[1] = static_cast<float>(tap->height);
        encoder->setPipeline(kernels->scopeFor(device, scopeParams));
        encoder->setTexture(0, input);
        encoder->setTexture(1, lutTexture, gpu::SamplerFilter::linear);
        encoder->setBytes(0, &scopeParams, sizeof scopeParams);
        encoder->setBuffer(2, tap->buffer);
        encoder->setBytes(3, &curve, sizeof curve);
        encoder->dispatchThreads({256, tap->height, 1});
    }
    if (runPost) {
        const CameraPostBand none{};
        // Plain 2D half-float inputs are bound as raw bits. The pipeline is chosen with the same
        // flag, so the two must agree.
        const bool halfBits =
            input->pixelFormat() == gpu::PixelFormat::rgba16Float && input->type() == gpu::TextureType::type2D;
        const auto pipeline = kernels->postFor(device, setup.params, setup.bandTable, halfBits,
                                               target->pixelFormat() == gpu::PixelFormat::rgba8Unorm);
        encoder->setPipeline(pipeline);
        if (halfBits) {
            encoder->setTextureBits(0, input);
        } else {
            encoder->setTexture(0, input);
        }
        encoder->setTexture(1, lutTexture, gpu::SamplerFilter::linear);
        encoder->setTexture(2, target);
        encoder->setBytes(0, &setup.params, sizeof setup.params);
        // The band binding still gets one zeroed entry, while the band count in scope[2] is 0.
        if (setup.bands.empty()) {
            encoder->setBytes(1, &none, sizeof none);
        } else {
            encoder->setBytes(1, setup.bands.data(), sizeof(CameraPostBand) * setup.bands.size());
        }
        encoder->setBytes(3, &curve, sizeof curve);
        encoder->dispatchThreads(kernels->postGrid(pipeline, target->width(), target->height()));
    }
    encoder->endEncoding();
    if (tap) {
        // The handler's copy keeps the tap and its buffer alive until the GPU is done, and passes
        // on whether the work succeeded.
        commandBuffer.addCompletedHandler(
            [tap](gpu::CommandBuffer& cb) { tap->finish(cb.status() == gpu::CommandBufferStatus::completed); });
    }
    // Can be false although a scope tap was recorded, so false means that the target was not
    // written, not that the command buffer is empty.
    return runPost;
}

} // namespace tarn::CameraPost
