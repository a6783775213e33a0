/*
 * Turns NV12 pictures into H.264 frames for up to two layers. The setters only write control_, and
 * the next encode takes a copy of it, so a change acts from the following picture on. For each
 * demanded layer encode then reuses or opens a session, drops pictures that come too early,
 * decides on a keyframe, scales if needed and collects the result; the owner's callback runs at
 * the end. Control state, sessions and info each have their own mutex, and no method holds two of
 * them at a time.
 */
#include "engine/lv_encoder.h"

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
#include <x264.h>
}

#include "core/logger.h"

namespace tarn::liveview {

namespace {

const Logger& encoderLog() {
    static const Logger log("cz.tarn.app", "liveview");
    return log;
}

// Shared by the whole process and read when a session is opened, so a change leaves open sessions
// as they are.
std::atomic<int> encoderThreads{0};

const char* encoderLayerName(LvLayer layer) { return layer == LvLayer::full ? "full" : "preview"; }

// Scales one side and rounds it down to an even number, since NV12 stores colour at half
// resolution both ways. The result is at least 2: 333 at scale 1 gives 332, while 1 would give 0
// and becomes 2.
std::int64_t encoderSide(std::int64_t side, double scale) {
    std::int64_t v = std::llround(static_cast<double>(side) * scale);
    v -= v % 2;
    return v < 3 ? 2 : v;
}

// Rate settings of a session, when it is made and in place. libx264 changes
// the bit rate in place but keeps the frame rate and keyframe spacing it was
// opened with, so the session keeps its first rate, the bit rate is scaled so
// that bits per picture come out right at the new rate, and keyframes are
// timed here (every keyframeInterval seconds of presentation time).
void encoderApplyRate(x264_param_t& param, const LvEncodeParams& p, double sessionFps) {
    // Example: a session opened at 30 fps moves to 3,000,000 bit/s at 20 fps. It is given
    // 4,500,000, which libx264 spreads over 30 pictures as 150,000 bits each; 20 such pictures a
    // second make 3,000,000.
    const double scaled = static_cast<double>(p.bitrate) * (p.fps > 0 ? sessionFps / p.fps : 1.0);
    const int kbps = static_cast<int>(std::max(1.0, scaled / 1000));
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = kbps;
    param.rc.i_vbv_max_bitrate = kbps;
    param.rc.i_vbv_buffer_size = std::max(1, kbps / 2); // half a second: low delay, room for keyframes
    param.i_fps_num = static_cast<std::uint32_t>(std::llround(sessionFps * 1000));
    param.i_fps_den = 1000;
    // Keeps libx264 from adding periodic keyframes of its own, counted in pictures; encode()
    // forces them by time instead.
    param.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    param.i_keyint_min = 1;
}

// One encoded picture as a frame: SPS and PPS of a keyframe become its
// parameter sets, every other NAL unit stays in the sample with its length.
std::optional<LvFrame> encoderFrameFrom(LvLayer layer, const x264_nal_t* nals, int count,
                                        const x264_picture_t& encoded) {
    LvFrame frame;
    frame.layer = layer;
    frame.isKeyframe = encoded.b_keyframe != 0;
    frame.ptsMicros = encoded.i_pts > 0 ? static_cast<std::uint64_t>(encoded.i_pts) : 0;
    for (int i = 0; i < count; ++i) {
        const x264_nal_t& nal = nals[i];
        // Each NAL unit starts with its 4-byte length, so one of 4 bytes or fewer has no content,
        // and the whole picture is given up.
        if (nal.i_payload <= 4) return std::nullopt;
        const std::uint8_t* begin = nal.p_payload;
        const std::uint8_t* end = nal.p_payload + nal.i_payload;
        if (nal.i_type == NAL_SPS || nal.i_type == NAL_PPS) {
            if (!frame.isKeyframe) continue;
            if (nal.i_payload - 4 > 65535) return std::nullopt;
            // Parameter sets are stored without the length prefix, unlike the units that go into
            // the sample.
            frame.parameterSets.emplace_back(begin + 4, end);
            continue;
        }
        frame.sample.insert(frame.sample.end(), begin, end);
    }
    if (frame.sample.empty()) return std::nullopt;
    // A decoder cannot start at a keyframe without parameter sets, so such a frame is refused
    // rather than sent.
    if (frame.isKeyframe && (frame.parameterSets.empty() || frame.parameterSets.size() > kLvMaxParameterSets))
        return std::nullopt;
    return frame;
}

} // namespace

LvEncodeParams LvEncodeParams::make(LvLayer layer, std::int64_t sourceWidth, std::int64_t sourceHeight,
                                    LvThermal thermal, double fps) {
    const double base = (fps > 0 && fps <= 30) ? fps : 30; // NaN fails both tests
    // Any state other than these two, such as fair, gets the nominal values.
    const bool serious = thermal == LvThermal::serious;
    const bool critical = thermal == LvThermal::critical;
    double shortLimit = 360;
    double longLimit = INFINITY;
    if (layer == LvLayer::full) {
        shortLimit = critical ? 540 : 1080;
        longLimit = critical ? 960 : 1920;
    }
    LvEncodeParams p;
    if (sourceWidth >= 1 && sourceHeight >= 1) {
        const double s = static_cast<double>(std::min(sourceWidth, sourceHeight));
        const double l = static_cast<double>(std::max(sourceWidth, sourceHeight));
        // The tighter limit wins, and 1.0 prevents enlarging. 4032×3024 in the full layer:
        // 1080/3024 = 0.357 against 1920/4032 = 0.476, so 0.357 gives 1440×1080. For preview the
        // long limit is infinite and drops out.
        const double scale = std::min({shortLimit / s, longLimit / l, 1.0});
        p.width = encoderSide(sourceWidth, scale);
        p.height = encoderSide(sourceHeight, scale);
    }
    if (layer == LvLayer::preview) {
        p.bitrate = critical ? 300'000 : serious ? 400'000 : 500'000;
        p.fps = critical ? std::min(base, 10.0) : serious ? std::min(base, 15.0) : base;
    } else {
        // 5 Mbit/s for 1920×1080, in proportion to the area: 1280×720 gives 2,222,222.
        const std::int64_t b = std::llround(static_cast<double>(p.width * p.height) / 2'073'600.0 * 5'000'000.0);
        const std::int64_t floor = std::max<std::int64_t>(b, 1'500'000);
        if (critical) {
            p.bitrate = 1'500'000;
            p.fps = std::min(base, 15.0);
        } else if (serious) {
            // The reduced rate keeps the same lower bound: 1280×720 would fall to 1,333,333 and is
            // lifted to 1,500,000.
            p.bitrate = std::max<std::int64_t>(static_cast<std::int64_t>(0.6 * static_cast<double>(floor)), 1'500'000);
            p.fps = std::min(base, 20.0);
        } else {
            p.bitrate = floor;
            p.fps = base;
        }
    }
    p.keyframeInterval = 2.0;
    return p;
}

struct LvEncoder::LayerState {
    LvLayer layer = LvLayer::preview;
    x264_t* session = nullptr;
    // Kept after opening because encoderApplyRate edits it in place and x264_encoder_reconfig
    // reads it again.
    x264_param_t param{};
    LvEncodeParams params;
    std::int64_t sourceWidth = 0;
    std::int64_t sourceHeight = 0;
    LvThermal thermal = LvThermal::nominal;
    SwsContext* scaler = nullptr;
    std::shared_ptr<LvPicture> pool; // the scaled picture; libx264 copies its input
    std::optional<double> lastPts;
    std::optional<double> lastKeyPts;
    double sessionFps = 30;
    std::uint64_t id = 0;
    bool fresh = true; // the first picture is a keyframe

    ~LayerState() {
        if (session) x264_encoder_close(session);
        sws_freeContext(scaler);
    }
};

std::unique_ptr<LvEncoder::LayerState> LvEncoder::makeLayer(LvLayer layer, const LvEncodeParams& params,
                                                            std::int64_t sourceWidth, std::int64_t sourceHeight,
                                                            LvThermal thermal) {
    auto s = std::make_unique<LayerState>();
    s->layer = layer;
    s->params = params;
    s->sourceWidth = sourceWidth;
    s->sourceHeight = sourceHeight;
    s->thermal = thermal;
    x264_param_t& p = s->param;
    // An empty source leaves width and height at 0 and ends here. The preset fills the whole
    // struct, so the settings below must come after it.
    if (params.width < 2 || params.height < 2 || x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0) {
        encoderLog().error("Live View: enkodér ", encoderLayerName(layer), " nejde vytvořit (", -1, ")");
        return nullptr;
    }
    p.i_width = static_cast<int>(params.width);
    p.i_height = static_cast<int>(params.height);
    p.i_csp = X264_CSP_NV12;
    p.i_threads = encoderThreads.load();
    p.i_log_level = X264_LOG_NONE;
    p.i_bframe = 0;
    p.analyse.b_transform_8x8 = 1; // High profile; otherwise the fastest settings
    // encoderFrameFrom depends on this and the next line: headers are repeated with each keyframe,
    // and units carry a 4-byte length instead of a start code.
    p.b_repeat_headers = 1;
    p.b_annexb = 0;
    p.b_aud = 0;
    p.b_vfr_input = 0; // timestamps would cost a picture of delay
    s->sessionFps = params.fps > 0 ? params.fps : 30;
    encoderApplyRate(p, params, s->sessionFps);
    if (x264_param_apply_profile(&p, "high") < 0) return nullptr;
    s->session = x264_encoder_open(&p);
    if (!s->session) {
        encoderLog().error("Live View: enkodér ", encoderLayerName(layer), " nejde vytvořit (", -1, ")");
        return nullptr;
    }
    s->id = ++sessions_;
    encoderLog().notice("Live View: enkodér ", encoderLayerName(layer), " ", params.width, "×", params.height, " @",
                        params.fps, " ", params.bitrate / 1000, " kb/s");
    return s;
}

LvEncoder::LvEncoder(Output output) : output_(std::move(output)) {}

// Defined here because destroying the map needs the complete LayerState.
LvEncoder::~LvEncoder() = default;

void LvEncoder::setThreadsForTesting(int threads) { encoderThreads = threads; }

void LvEncoder::setDemand(LvLayerSet demand) {
    std::lock_guard lock(controlMutex_);
    control_.demand = demand;
}

void LvEncoder::setThermal(LvThermal thermal) {
    std::lock_guard lock(controlMutex_);
    control_.thermal = thermal;
}

void LvEncoder::requestKeyframe(LvLayer layer) {
    std::lock_guard lock(controlMutex_);
    control_.forceKeyframe.insert(layer);
}

void LvEncoder::invalidate() {
    {
        std::lock_guard lock(controlMutex_);
        control_.invalidated = true;
    }
    // Declared before the lock, so it is destroyed after the lock is released: the sessions close
    // without holding up other callers. The flag is set first, so an encode that begins later
    // returns before it opens anything.
    std::map<LvLayer, std::unique_ptr<LayerState>> gone;
    std::lock_guard lock(layersMutex_);
    gone.swap(layers_);
}

void LvEncoder::resetPacing() {
    std::lock_guard lock(layersMutex_);
    for (auto& [layer, state] : layers_) state->lastPts.reset();
}

LvEncoder::Info LvEncoder::info() {
    std::lock_guard lock(infoMutex_);
    return info_;
}

std::optional<LvEncoder::LayerView> LvEncoder::layer(LvLayer layer) {
    std::lock_guard lock(layersMutex_);
    auto it = layers_.find(layer);
    if (it == layers_.end()) return std::nullopt;
    return LayerView{it->second->params, it->second->id};
}

void LvEncoder::encode(const LvPictureRef& picture, double ptsSeconds, double fps) {
    Control control;
    {
        std::lock_guard lock(controlMutex_);
        control = control_;
        // Requests are taken in the same locked step as the copy, so one that arrives meanwhile
        // waits for the next picture. A request is spent here even if this picture is then
        // skipped.
        control_.forceKeyframe = {};
    }
    if (control.invalidated || !picture) return;
    if (!std::isfinite(ptsSeconds)) return;
    const std::int64_t w = picture->width;
    const std::int64_t h = picture->height;
    std::vector<LvFrame> out;
    std::optional<Info> newInfo;
    {
        std::lock_guard lock(layersMutex_);
        for (const LvLayer layer : {LvLayer::preview, LvLayer::full}) {
            if (!control.demand.contains(layer)) {
                layers_.erase(layer);
                continue;
            }
            const LvEncodeParams params = LvEncodeParams::make(layer, w, h, control.thermal, fps);
            bool forced = control.forceKeyframe.contains(layer);
            auto it = layers_.find(layer);
            // A session is kept only while source and target size both stay the same. Going from
            // 1920×1080 to 3840×2160 opens a new one although the full layer is 1920×1080 in both
            // cases.
            if (it != layers_.end() && it->second->sourceWidth == w && it->second->sourceHeight == h &&
                it->second->params.width == params.width && it->second->params.height == params.height) {
                LayerState& s = *it->second;
                if (s.params != params) {
                    encoderApplyRate(s.param, params, s.sessionFps);
                    if (x264_encoder_reconfig(s.session, &s.param) < 0) ++dropped_;
                    // Stored even when libx264 refused the change, so the refusal is counted once
                    // and not at each picture.
                    s.params = params;
                    s.thermal = control.thermal;
                }
            } else {
                // The old session closes before the new one opens, and emplace needs the key to be
                // free. If opening fails the layer stays absent and the next picture tries again.
                layers_.erase(layer);
                auto made = makeLayer(layer, params, w, h, control.thermal);
                if (!made) {
                    ++dropped_;
                    continue;
                }
                it = layers_.emplace(layer, std::move(made)).first;
            }
            LayerState& s = *it->second;
            if (s.fresh) forced = true;
            // Pacing: a picture slightly early (0.9 of the interval) still counts.
            if (s.lastPts && s.params.fps > 0) {
                // At 30 fps the threshold is 30 ms: pictures 16.7 ms apart are taken every second
                // time, at 33.3 ms. A negative difference, time jumping back, is let through.
                const double dt = ptsSeconds - *s.lastPts;
                if (dt >= 0 && dt < 0.9 / s.params.fps) continue;
            }
            s.lastPts = ptsSeconds;
            // The half-picture allowance keeps rounding from delaying a keyframe by a whole
            // picture: at 10 fps it is due from 1.95 s, so the picture at 2.0 s gets it. The lower
            // bound of 1.0 avoids dividing by zero.
            if (!s.lastKeyPts || ptsSeconds < *s.lastKeyPts ||
                ptsSeconds - *s.lastKeyPts >= s.params.keyframeInterval - 0.5 / std::max(s.params.fps, 1.0))
                forced = true;
            const LvPicture* input = picture.get();
            if (s.params.width != w || s.params.height != h) {
                s.scaler = sws_getCachedContext(s.scaler, static_cast<int>(w), static_cast<int>(h), AV_PIX_FMT_NV12,
                                                static_cast<int>(s.params.width), static_cast<int>(s.params.height),
                                                AV_PIX_FMT_NV12, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
                if (!s.pool)
                    s.pool = LvPicture::make(static_cast<int>(s.params.width), static_cast<int>(s.params.height));
                if (!s.scaler || !s.pool) {
                    ++dropped_;
                    continue;
                }
                const std::uint8_t* src[2] = {picture->y(), picture->uv()};
                const int srcStride[2] = {picture->width, picture->width};
                std::uint8_t* dst[2] = {s.pool->y(), s.pool->uv()};
                const int dstStride[2] = {s.pool->width, s.pool->width};
                if (sws_scale(s.scaler, src, srcStride, 0, picture->height, dst, dstStride) <= 0) {
                    ++dropped_;
                    continue;
                }
                input = s.pool.get();
            }
            x264_picture_t in;
            x264_picture_init(&in);
            in.img.i_csp = X264_CSP_NV12;
            in.img.i_plane = 2;
            in.img.plane[0] = const_cast<std::uint8_t*>(input->y()); // read only by libx264
            in.img.plane[1] = const_cast<std::uint8_t*>(input->uv());
            in.img.i_stride[0] = input->width;
            in.img.i_stride[1] = input->width;
            in.i_pts = ptsSeconds > 0 ? static_cast<std::int64_t>(ptsSeconds * 1e6) : 0;
            in.i_type = forced ? X264_TYPE_IDR : X264_TYPE_AUTO;
            s.fresh = false;
            x264_nal_t* nals = nullptr;
            int count = 0;
            x264_picture_t encoded;
            // A negative size is an error and 0 means no output yet. The units belong to libx264
            // and last until its next call, so encoderFrameFrom copies them.
            const int size = x264_encoder_encode(s.session, &nals, &count, &in, &encoded);
            if (size < 0) {
                ++dropped_;
                continue;
            }
            // Set only after success, so a first or periodic keyframe that failed is still due at
            // the next picture.
            if (forced) s.lastKeyPts = ptsSeconds;
            if (size > 0) {
                if (auto frame = encoderFrameFrom(layer, nals, count, encoded)) {
                    out.push_back(std::move(*frame));
                } else {
                    ++dropped_;
                }
            }
            // The full layer decides the info while it is demanded; otherwise preview does.
            if (layer == LvLayer::full || !control.demand.contains(LvLayer::full))
                newInfo = Info{s.params.width, s.params.height, s.params.fps};
        }
    }
    if (newInfo) {
        std::lock_guard lock(infoMutex_);
        info_ = *newInfo;
    }
    // With no lock held, the callback may call back into the encoder without a deadlock.
    for (const auto& frame : out) output_(frame);
}

} // namespace tarn::liveview
