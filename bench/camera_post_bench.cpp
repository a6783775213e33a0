// The camera look pass with a 33^3 LUT and the scope tap, by the CPU time
// every thread spends per pixel (the software GPU runs on the CPU, and CPU
// time is what other load on the machine sways least), beside FFmpeg's lut3d
// filter (trilinear) applying the same LUT to the same frame in the same run,
// round by round in turn, so both see the same machine, each side on the same
// number of threads; megapixels per second stand beside it. And beside FFmpeg
// doing the look's whole work (gamut matrix, sRGB curve, LUT). False colour,
// which replaces the LUT, and the DoF stage beside gblur (a gather of many
// taps against an IIR blur) are context rows without a ratio. Every ratio is
// ours over the reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sched.h>

#include <QCoreApplication>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "bench_ratio.h"
#include "core/scheduler.h"
#include "gpu/device.h"
#include "post/bloom_post_effect.h"
#include "post/camera_post.h"
#include "post/camera_post_luts.h"
#include "post/dof.h"
#include "post/scene_preview_renderer.h"
#include "post/scope_hub.h"
#include "post/scope_math.h"
#include "post/slog3_math.h"
#include "render/render_test_support.h"
#include "scene/components.h"
#include "sp_bench_stats.h"

namespace {

using namespace tarn;

constexpr int kLut = 33;

std::uint16_t toHalf(float f) {
    // Values here are finite and in 0...2; round to nearest.
    std::uint32_t x;
    std::memcpy(&x, &f, 4);
    const std::uint32_t sign = (x >> 16) & 0x8000u;
    x &= 0x7fffffffu;
    if (x < 0x38800000u)
        return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(std::lround(f * 16777216.0f)));
    std::uint32_t half = (((x >> 23) - 112) << 10) | ((x & 0x7fffffu) >> 13);
    if ((x & 0x1fffu) > 0x1000u || ((x & 0x1fffu) == 0x1000u && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

struct Lut {
    std::vector<std::uint16_t> half;
    std::vector<float> rgb; // red fastest, as a .cube file lists it
};

const Lut& lut() {
    static const Lut l = [] {
        Lut out;
        for (int b = 0; b < kLut; ++b)
            for (int g = 0; g < kLut; ++g)
                for (int r = 0; r < kLut; ++r) {
                    const float fr = float(r) / (kLut - 1), fg = float(g) / (kLut - 1), fb = float(b) / (kLut - 1);
                    const float v[3] = {std::pow(fr, 0.9f) * 0.95f + 0.03f * fb, 0.1f + 0.85f * fg * fg,
                                        0.9f * fb + 0.05f * fr};
                    for (float c : v) {
                        out.half.push_back(toHalf(c));
                        out.rgb.push_back(ScopeMath::halfToFloat(out.half.back()));
                    }
                    out.half.push_back(toHalf(1));
                }
        return out;
    }();
    return l;
}

// Linear Display P3 light in 0...1.2 with detail in every channel.
std::vector<float> frameRgba(int w, int h) {
    std::vector<float> px(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = 1.2f * float(x) / float(w);
            p[1] = float(y) / float(h);
            p[2] = 0.5f + 0.5f * std::sin(0.01f * float(x + 2 * y));
            p[3] = 1;
        }
    return px;
}

struct Gpu {
    std::unique_ptr<gpu::Device> device;
    gpu::CommandQueueRef queue;
    std::uint64_t owner = 0;
};

Gpu& gpuState() {
    static Gpu g = [] {
        Gpu s;
        auto made = gpu::Device::create();
        if (!made) {
            std::fprintf(stderr, "no GPU device: %s\n", made.error().message.c_str());
            std::exit(1);
        }
        s.device = std::move(made.value());
        s.queue = s.device->makeCommandQueue();
        s.owner = CameraPostLuts::shared().makeOwner();
        CameraPostLuts::shared().registerLut(s.owner, "bench", kLut, lut().half);
        return s;
    }();
    return g;
}

struct Frame {
    gpu::TextureRef source, target;
};

Frame& frame(int w, int h) {
    static std::map<std::pair<int, int>, Frame> frames;
    auto& f = frames[{w, h}];
    if (!f.source) {
        auto& g = gpuState();
        const auto rgba = frameRgba(w, h);
        std::vector<std::uint16_t> half(rgba.size());
        for (std::size_t i = 0; i < half.size(); ++i) half[i] = toHalf(rgba[i]);
        f.source = *g.device->makeTexture(
            gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, w, h, gpu::usageShaderRead));
        if (!f.source->replaceRegion(gpu::Region::of2D(0, 0, w, h), half.data(), static_cast<std::size_t>(w) * 8))
            std::fprintf(stderr, "frame upload failed\n");
        f.target = *g.device->makeTexture(gpu::TextureDescriptor::texture2D(
            gpu::PixelFormat::rgba8Unorm, w, h, gpu::usageShaderRead | gpu::usageShaderWrite));
    }
    return f;
}

// Threads each side works on: the software GPU's pool and FFmpeg's slice
// threads alike. LP_NUM_THREADS when given, else the CPUs this process may
// run on; at most 16, which every llvmpipe allows.
int workerThreads() {
    static const int n = [] {
        int wanted = 0;
        if (const char* env = std::getenv("LP_NUM_THREADS")) wanted = std::atoi(env);
        if (wanted <= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            wanted = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        }
        return std::clamp(wanted, 1, 16);
    }();
    return n;
}

// ---- FFmpeg lut3d on the same frame and LUT ----

std::filesystem::path cubeFile() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "tarn-bench-camera-post.cube";
        std::ofstream out(p);
        out << "LUT_3D_SIZE " << kLut << "\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
        char text[32];
        const auto& rgb = lut().rgb;
        for (std::size_t i = 0; i < rgb.size(); ++i) {
            const auto r = std::to_chars(text, text + sizeof text, rgb[i], std::chars_format::fixed, 6);
            out.write(text, r.ptr - text);
            out << ((i % 3 == 2) ? '\n' : ' ');
        }
        return p;
    }();
    return path;
}

struct Lut3d {
    AVFilterGraph* graph = nullptr;
    AVFilterContext* src = nullptr;
    AVFilterContext* sink = nullptr;
    AVFrame* in = nullptr;
    AVFrame* out = nullptr;
    ~Lut3d() {
        av_frame_free(&in);
        av_frame_free(&out);
        avfilter_graph_free(&graph);
    }
};

// The sRGB curve as a 1-D .cube of 4096 points (within 2e-5 with lut1d's
// linear interpolation).
std::filesystem::path srgbCurveFile() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "tarn-bench-camera-post-srgb.cube";
        std::ofstream out(p);
        constexpr int n = 4096;
        out << "LUT_1D_SIZE " << n << "\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
        char text[32];
        for (int i = 0; i < n; ++i) {
            const double c = double(i) / (n - 1);
            const double v = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
            const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 7);
            const std::string_view t(text, static_cast<std::size_t>(r.ptr - text));
            out << t << ' ' << t << ' ' << t << '\n';
        }
        return p;
    }();
    return path;
}

// lut3d alone: the LUT's work only.
std::string lut3dFilters() { return "lut3d=file=" + cubeFile().string() + ":interp=trilinear"; }

// The look's whole work in FFmpeg's float path: Display P3 to Rec.709
// (colorchannelmixer; lut1d's domain clips what falls outside), the sRGB
// curve (lut1d), then the LUT.
std::string sameWorkFilters() {
    const auto& m = SLog3Math::displayP3ToRec709();
    char mixer[512];
    std::snprintf(mixer, sizeof mixer,
                  "colorchannelmixer=rr=%.9f:rg=%.9f:rb=%.9f:gr=%.9f:gg=%.9f:gb=%.9f:br=%.9f:bg=%.9f:bb=%.9f", m[0],
                  m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
    return std::string(mixer) + ",lut1d=file=" + srgbCurveFile().string() + ":interp=linear," + lut3dFilters();
}

// A filter graph of `filters` on the test frame as planar float RGB, on as
// many threads as the software GPU's pool.
std::unique_ptr<Lut3d> makeLut3d(int w, int h, const std::string& filters = lut3dFilters()) {
    auto f = std::make_unique<Lut3d>();
    f->graph = avfilter_graph_alloc();
    f->graph->nb_threads = workerThreads();
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", w, h,
                  static_cast<int>(AV_PIX_FMT_GBRPF32));
    if (avfilter_graph_create_filter(&f->src, avfilter_get_by_name("buffer"), "in", args, nullptr, f->graph) < 0 ||
        avfilter_graph_create_filter(&f->sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, f->graph) <
            0) {
        return nullptr;
    }
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = f->src;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = f->sink;
    const int parsed = avfilter_graph_parse_ptr(f->graph, filters.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (parsed < 0 || avfilter_graph_config(f->graph, nullptr) < 0) return nullptr;
    f->in = av_frame_alloc();
    f->in->format = AV_PIX_FMT_GBRPF32;
    f->in->width = w;
    f->in->height = h;
    av_frame_get_buffer(f->in, 0);
    const auto rgba = frameRgba(w, h);
    for (int y = 0; y < h; ++y) {
        auto* g = reinterpret_cast<float*>(f->in->data[0] + y * f->in->linesize[0]);
        auto* b = reinterpret_cast<float*>(f->in->data[1] + y * f->in->linesize[1]);
        auto* r = reinterpret_cast<float*>(f->in->data[2] + y * f->in->linesize[2]);
        for (int x = 0; x < w; ++x) {
            const float* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            r[x] = p[0];
            g[x] = p[1];
            b[x] = p[2];
        }
    }
    f->out = av_frame_alloc();
    return f;
}

bool runLut3d(Lut3d& f, std::int64_t pts) {
    f.in->pts = pts;
    if (av_buffersrc_add_frame_flags(f.src, f.in, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return false;
    if (av_buffersink_get_frame(f.sink, f.out) < 0) return false;
    av_frame_unref(f.out);
    return true;
}

// FFmpeg's megapixels per second for a size, measured once per run.
double lut3dRate(int w, int h) {
    static std::map<std::pair<int, int>, double> rates;
    auto it = rates.find({w, h});
    if (it != rates.end()) return it->second;
    auto f = makeLut3d(w, h);
    double rate = 0;
    if (f) {
        runLut3d(*f, 0);
        const auto start = std::chrono::steady_clock::now();
        int n = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) runLut3d(*f, ++n);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rate = double(w) * h * n / s / 1e6;
    }
    rates[{w, h}] = rate;
    return rate;
}

// ---- benchmarks ----

struct Ratio {
    std::string name;
    double ours = 0;
    double lut3d = 0; // the reference's figure
    const char* unit = "MP/s";
    double ratio = -1;    // when not ours / lut3d (the median of paired rounds)
    bool context = false; // different work: the figures without a ratio
    tarn::bench::Better better = tarn::bench::Better::Higher;
};
std::map<std::string, Ratio>& ratios() {
    static std::map<std::string, Ratio> r;
    return r;
}

using Clock = std::chrono::steady_clock;

// Process CPU time of every thread: the work done, less sensitive than wall
// time to other load on the machine.
double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Rounds of ours and of lut3d in turn, each about a tenth of a second: each
// side's median rate, and the median of the paired rounds' ratios.
template <typename Work>
void alternateWithLut3d(benchmark::State& state, const std::string& name, int w, int h, Work&& ours,
                        const std::string& filters = lut3dFilters(), const std::string& refName = "lut3d",
                        const std::string& counterPrefix = "lut3d") {
    auto ref = makeLut3d(w, h, filters);
    if (!ref) return state.SkipWithError((refName + " filter graph could not be made").c_str());
    std::int64_t pts = 0;
    runLut3d(*ref, pts);
    const double pixels = double(w) * h;
    std::vector<double> oursRates, refRates, paired, oursCpu, refCpu, pairedCpu;
    const auto seconds = [](Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    for (auto _ : state) {
        auto t0 = Clock::now();
        double c0 = cpuNow();
        int n = 0;
        do {
            ours();
            ++n;
        } while (seconds(t0) < 0.1);
        oursRates.push_back(pixels * n / seconds(t0) / 1e6);
        oursCpu.push_back((cpuNow() - c0) * 1e9 / (pixels * n));
        t0 = Clock::now();
        c0 = cpuNow();
        for (int k = 0; k < n; ++k) runLut3d(*ref, ++pts);
        refRates.push_back(pixels * n / seconds(t0) / 1e6);
        refCpu.push_back((cpuNow() - c0) * 1e9 / (pixels * n));
        paired.push_back(oursRates.back() / refRates.back());
        pairedCpu.push_back(oursCpu.back() / refCpu.back());
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    };
    // The row's figure: CPU time of every thread per pixel on each side, and
    // the median of the paired rounds' ratios; the rates stand beside it.
    const double a = median(oursCpu), b = median(refCpu), r = median(pairedCpu);
    state.counters["cpu_ns_px"] = a;
    state.counters[counterPrefix + "_cpu_ns_px"] = b;
    state.counters["ratio"] = r;
    state.counters["MP/s"] = median(oursRates);
    state.counters[counterPrefix + "_MP/s"] = median(refRates);
    state.counters["rate_ratio"] = median(paired);
    state.counters["rounds"] = static_cast<double>(paired.size());
    state.counters["load"] = tarn::bench::machineLoad();
    state.SetLabel("ours / " + refName + ", CPU per pixel, " + tarn::bench::verdict(r, 1, tarn::bench::Better::Lower));
    ratios()[name] = {name + " vs " + refName, a, b, "ns/px", r, false, tarn::bench::Better::Lower};
}

// The preview's look pass: display-encoded output of a Display P3 source.
CameraPost::Request lookRequest(const Frame& f) {
    return {.source = f.source, .target = f.target, .encodedOutput = true, .always = true, .sourceInDisplayP3 = true};
}

// One look pass, waited for. Run once before timing starts, it compiles the
// kernels and builds the LUT texture.
void runLook(const NativePostChain& chain, Frame& f) {
    auto& g = gpuState();
    auto cb = g.queue->makeCommandBuffer();
    CameraPost::apply(*g.device, *cb, chain, lookRequest(f));
    cb->commit();
    cb->waitUntilCompleted();
}
void warmUp(const NativePostChain& chain, Frame& f) { runLook(chain, f); }

NativePostChain lutChain() {
    NativePostChain chain;
    chain.lut = NativePostChain::Lut{"bench", kLut, 1, {0, 0, 0}, {1, 1, 1}, std::nullopt};
    return chain;
}

void BM_LookPass(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto& f = frame(w, h);
    const auto chain = lutChain();
    warmUp(chain, f);
    alternateWithLut3d(state, "look pass " + std::to_string(w) + "x" + std::to_string(h), w, h,
                       [&] { runLook(chain, f); });
}

// The same look beside FFmpeg doing all of its work: the gamut matrix and
// the sRGB curve before lut3d (ours also reads half floats and writes 8 bits,
// where FFmpeg reads and writes 32-bit floats).
void BM_LookPassSameWork(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto& f = frame(w, h);
    const auto chain = lutChain();
    warmUp(chain, f);
    alternateWithLut3d(
        state, "look pass " + std::to_string(w) + "x" + std::to_string(h) + ", same work", w, h,
        [&] { runLook(chain, f); }, sameWorkFilters(), "matrix+lut1d+lut3d", "ffmpeg");
    // The two results side by side, in 8-bit steps: they did the same work.
    auto ref = makeLut3d(w, h, sameWorkFilters());
    std::vector<std::uint8_t> ours(static_cast<std::size_t>(w) * h * 4);
    if (!ref || !f.target->getBytes(ours.data(), static_cast<std::size_t>(w) * 4, gpu::Region::of2D(0, 0, w, h)) ||
        av_buffersrc_add_frame_flags(ref->src, ref->in, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
        av_buffersink_get_frame(ref->sink, ref->out) < 0)
        return state.SkipWithError("the results could not be compared");
    int apart = 0;
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < 3; ++c) {
            const int plane = (c + 2) % 3; // planar G, B, R
            const auto* row = reinterpret_cast<const float*>(ref->out->data[plane] + y * ref->out->linesize[plane]);
            for (int x = 0; x < w; ++x) {
                const int theirs = static_cast<int>(std::lround(std::clamp(row[x], 0.0f, 1.0f) * 255.0f));
                apart = std::max(apart, std::abs(theirs - ours[(static_cast<std::size_t>(y) * w + x) * 4 + c]));
            }
        }
    av_frame_unref(ref->out);
    state.counters["steps_apart"] = apart;
}

// False colour replaces the LUT's colours with bands: no LUT work to set
// beside lut3d, so the rate alone, as context.
void BM_LookPassFalseColour(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto& g = gpuState();
    auto& f = frame(w, h);
    NativePostChain chain;
    chain.lut = NativePostChain::Lut{"bench", kLut, 1, {0, 0, 0}, {1, 1, 1}, std::nullopt};
    chain.falseColor = "arri";
    warmUp(chain, f);
    const auto start = Clock::now();
    for (auto _ : state) {
        auto cb = g.queue->makeCommandBuffer();
        CameraPost::apply(*g.device, *cb, chain, lookRequest(f));
        cb->commit();
        cb->waitUntilCompleted();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double ours = seconds > 0 ? double(w) * h * double(state.iterations()) / seconds / 1e6 : 0;
    state.counters["MP/s"] = ours;
    const std::string name = "look pass, false colour " + std::to_string(w) + "x" + std::to_string(h);
    ratios()[name] = {name + " (context)", ours, 0, "MP/s", -1, true};
    state.SetLabel("context: no LUT work, no reference");
}

void BM_LookPassWithScopeTap(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto& g = gpuState();
    auto& f = frame(w, h);
    VirtualClock clock;
    ScopedMainQueue use(clock);
    const std::string key = "bench-scope";
    const auto token = ScopeHub::shared().subscribe(key, [](const ScopeFrame&) {});
    NativePostChain chain;
    chain.lut = NativePostChain::Lut{"bench", kLut, 1, {0, 0, 0}, {1, 1, 1}, std::nullopt};
    chain.waveform = "luma";
    warmUp(chain, f);
    alternateWithLut3d(state, "look pass + scope tap " + std::to_string(w) + "x" + std::to_string(h), w, h, [&] {
        clock.advance(0.1); // every frame is due a tap
        auto cb = g.queue->makeCommandBuffer();
        auto request = lookRequest(f);
        request.scopeKey = key;
        CameraPost::apply(*g.device, *cb, chain, request);
        cb->commit();
        cb->waitUntilCompleted();
    });
    clock.runPending();
    ScopeHub::shared().unsubscribe(key, token);
}

void BM_FfmpegLut3d(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto f = makeLut3d(w, h);
    if (!f) {
        state.SkipWithError("lut3d filter graph could not be made");
        return;
    }
    std::int64_t pts = 0;
    runLut3d(*f, pts);
    const auto start = Clock::now();
    const double cpu0 = cpuNow();
    for (auto _ : state) runLut3d(*f, ++pts);
    state.counters["cpu_ns_px"] = (cpuNow() - cpu0) * 1e9 / (double(w) * h * double(state.iterations()));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["MP/s"] = seconds > 0 ? double(w) * h * double(state.iterations()) / seconds / 1e6 : 0;
}

// ---- FFmpeg gblur on the same frame, for the bloom blur ----

std::unique_ptr<Lut3d> makeGblur(int w, int h, double sigma) {
    auto f = std::make_unique<Lut3d>();
    f->graph = avfilter_graph_alloc();
    f->graph->nb_threads = workerThreads();
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", w, h,
                  static_cast<int>(AV_PIX_FMT_GBRPF32));
    char blurArgs[64];
    std::snprintf(blurArgs, sizeof blurArgs, "sigma=%.3f:steps=1", sigma);
    AVFilterContext* blur = nullptr;
    if (avfilter_graph_create_filter(&f->src, avfilter_get_by_name("buffer"), "in", args, nullptr, f->graph) < 0 ||
        avfilter_graph_create_filter(&blur, avfilter_get_by_name("gblur"), "blur", blurArgs, nullptr, f->graph) < 0 ||
        avfilter_graph_create_filter(&f->sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, f->graph) <
            0 ||
        avfilter_link(f->src, 0, blur, 0) < 0 || avfilter_link(blur, 0, f->sink, 0) < 0 ||
        avfilter_graph_config(f->graph, nullptr) < 0) {
        return nullptr;
    }
    f->in = av_frame_alloc();
    f->in->format = AV_PIX_FMT_GBRPF32;
    f->in->width = w;
    f->in->height = h;
    av_frame_get_buffer(f->in, 0);
    const auto rgba = frameRgba(w, h);
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < 3; ++c) {
            auto* row = reinterpret_cast<float*>(f->in->data[c] + y * f->in->linesize[c]);
            for (int x = 0; x < w; ++x) row[x] = rgba[(static_cast<std::size_t>(y) * w + x) * 4 + (c + 1) % 3];
        }
    f->out = av_frame_alloc();
    return f;
}

// gblur over the full frame with the bloom's blur extent in frame pixels
// (four times the quarter-size sigma): the blur a user would reach for.
double gblurRate(int w, int h) {
    static std::map<std::pair<int, int>, double> rates;
    auto it = rates.find({w, h});
    if (it != rates.end()) return it->second;
    const double sigma = 4.0 * BloomPostEffect::bloomSigma(BloomPostEffect::bloomSize(w, h).second);
    auto f = makeGblur(w, h, sigma);
    double rate = 0;
    if (f) {
        runLut3d(*f, 0);
        const auto start = std::chrono::steady_clock::now();
        int n = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) runLut3d(*f, ++n);
        rate =
            double(w) * h * n / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 1e6;
    }
    rates[{w, h}] = rate;
    return rate;
}

void reportAgainst(benchmark::State& state, const std::string& name, int w, int h, Clock::time_point start,
                   double reference, const char* refName) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double ours = seconds > 0 ? double(w) * h * double(state.iterations()) / seconds / 1e6 : 0;
    state.counters["MP/s"] = ours;
    state.counters[std::string(refName) + "_MP/s"] = reference;
    state.counters["ratio"] = reference > 0 ? ours / reference : 0;
    state.SetLabel(std::string("ours / ") + refName + ", megapixels a second, " +
                   tarn::bench::verdict(ours, reference, tarn::bench::Better::Higher));
    ratios()[name] = {name + " vs " + refName, ours, reference};
}

// A log-encoded depth ramp (0.5 m ... 20 m across the frame) for the DoF stage.
gpu::TextureRef depthFor(int w, int h) {
    static std::map<std::pair<int, int>, gpu::TextureRef> made;
    auto& t = made[{w, h}];
    if (!t) {
        std::vector<std::uint16_t> half;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto v = toHalf(encodeLogDepth(0.5f + 19.5f * float(x) / float(w)));
                half.insert(half.end(), {v, v, v, toHalf(1)});
            }
        t = *gpuState().device->makeTexture(
            gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, w, h, gpu::usageShaderRead));
        if (!t->replaceRegion(gpu::Region::of2D(0, 0, w, h), half.data(), static_cast<std::size_t>(w) * 8))
            std::fprintf(stderr, "depth upload failed\n");
    }
    return t;
}

gpu::TextureRef floatTarget(int w, int h) {
    static std::map<std::pair<int, int>, gpu::TextureRef> made;
    auto& t = made[{w, h}];
    if (!t)
        t = *gpuState().device->makeTexture(gpu::TextureDescriptor::texture2D(
            gpu::PixelFormat::rgba16Float, w, h, gpu::usageShaderRead | gpu::usageShaderWrite));
    return t;
}

DofFrameParams benchDof(int h) {
    DofFrameParams p;
    p.focalMm = 50;
    p.tStop = 2;
    p.focusM = 3;
    p.pxPerMm = 0.5f * float(h) / std::tan(20.0f * 3.1415925f / 180) / 50;
    p.maxRadius = 0.03f * float(h);
    p.radScale = 1.2f; // the live view at "mid" quality
    return p;
}

void BM_DofStage(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto& g = gpuState();
    auto& f = frame(w, h);
    auto kernels = DofKernels::shared(*g.device);
    DofScratch scratch;
    auto target = floatTarget(w, h);
    const auto params = benchDof(h);
    auto once = [&] {
        auto cb = g.queue->makeCommandBuffer();
        kernels->encode(*g.device, *cb, f.source, depthFor(w, h), target, params, scratch);
        cb->commit();
        cb->waitUntilCompleted();
    };
    once(); // scratch textures and the kernels' first run outside the timing, as the other stages do
    const auto start = Clock::now();
    const std::clock_t cpuStart = std::clock();
    for (auto _ : state) once();
    // CPU time of every thread per run, less at the mercy of other work on the machine.
    state.counters["cpu_ms"] = double(std::clock() - cpuStart) * 1000.0 / CLOCKS_PER_SEC /
                               double(std::max<std::int64_t>(state.iterations(), 1));
    // A gather of hundreds of taps against gblur's IIR passes: different work,
    // so gblur's rate stands beside ours as context, not as a ratio.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double ours = seconds > 0 ? double(w) * h * double(state.iterations()) / seconds / 1e6 : 0;
    state.counters["MP/s"] = ours;
    state.counters["gblur_MP/s"] = gblurRate(w, h);
    const std::string name = "DoF stage " + std::to_string(w) + "x" + std::to_string(h);
    ratios()[name] = {name + " beside gblur (context)", ours, gblurRate(w, h), "MP/s", -1, true};
    state.SetLabel("context: gather DoF beside IIR gblur, not a ratio");
}

// The bloom stage alone (threshold, blur, composite) against gblur.
void BM_BloomStage(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto& g = gpuState();
    auto& f = frame(w, h);
    auto resources = std::make_shared<PostEffectResources>();
    BloomPostEffect effect(resources);
    effect.prepare(*g.device);
    auto target = floatTarget(w, h);
    auto once = [&](double t) {
        auto cb = g.queue->makeCommandBuffer();
        effect.postProcess({*g.device, *cb, f.source, nullptr, {}, target, t});
        cb->commit();
        cb->waitUntilCompleted();
    };
    once(0);
    const auto start = Clock::now();
    double t = 0;
    for (auto _ : state) once(t += 0.01);
    reportAgainst(state, "bloom stage " + std::to_string(w) + "x" + std::to_string(h), w, h, start, gblurRate(w, h),
                  "gblur");
}

// The whole chain: DoF, bloom and the look with the LUT, against lut3d then
// gblur on the same frame (their combined rate).
void BM_WholeChain(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto& g = gpuState();
    auto& f = frame(w, h);
    auto resources = std::make_shared<PostEffectResources>();
    NativePostChain chain;
    chain.lut = NativePostChain::Lut{"bench", kLut, 1, {0, 0, 0}, {1, 1, 1}, std::nullopt};
    resources->setCameraLook(chain, std::nullopt, std::nullopt);
    NativeDof dof;
    dof.focalMm = 50;
    dof.tStop = 2;
    dof.focusM = 3;
    resources->setDof(PostEffectResources::DofLive{"cam", dof, 1.2f});
    BloomPostEffect effect(resources);
    effect.prepare(*g.device);
    std::array<float, 16> projection{};
    projection[0] = 2.7f / (float(w) / float(h));
    projection[5] = 2.7f;
    projection[2 * 4 + 3] = -1;
    projection[3 * 4 + 2] = 0.05f;
    auto once = [&](double t) {
        auto cb = g.queue->makeCommandBuffer();
        effect.postProcess({*g.device, *cb, f.source, depthFor(w, h), projection, floatTarget(w, h), t});
        cb->commit();
        cb->waitUntilCompleted();
    };
    once(0);
    const auto start = Clock::now();
    double t = 0;
    for (auto _ : state) once(t += 0.01);
    const double a = lut3dRate(w, h), b = gblurRate(w, h);
    reportAgainst(state, "whole chain " + std::to_string(w) + "x" + std::to_string(h), w, h, start,
                  a > 0 && b > 0 ? 1 / (1 / a + 1 / b) : 0, "lut3d+gblur");
}

// A whole preview draw at 640 x 360: 100 objects, DoF with autofocus, the
// LUT look. Frames a second against the preview's default cap of 30.
void BM_PreviewDraw(benchmark::State& state) {
    auto& g = gpuState();
    auto root = scene::Entity::make("root");
    auto camera = rendertest::camera({0, 1.6f, 6}, {0, 1, 0}, 40.0f);
    auto wall = rendertest::modelEntity("wall", rendertest::quadMesh(30, 12),
                                        scene::Material{rendertest::matte({0.5f, 0.5f, 0.5f})});
    wall->setPosition({0, 3, -8});
    root->addChild(wall);
    const auto box = rendertest::boxMesh({0.4f, 0.4f, 0.4f});
    for (int i = 0; i < 100; ++i) {
        auto e = rendertest::modelEntity(
            "box" + std::to_string(i), box,
            scene::Material{rendertest::matte({0.2f + 0.008f * float(i), 0.4f, 0.9f - 0.008f * float(i)})});
        const int row = i / 10; // ten boxes a row
        e->setPosition({-4.5f + float(i % 10), 0.2f + 0.1f * float(i % 3), -float(row) * 0.8f});
        root->addChild(e);
    }
    auto light = scene::Entity::make("sun");
    light->set(scene::DirectionalLightComponent{});
    light->look(glm::vec3(0), glm::vec3(2, 5, 3));
    root->addChild(light);
    NativePostChain chain;
    chain.lut = NativePostChain::Lut{"bench", kLut, 1, {0, 0, 0}, {1, 1, 1}, std::nullopt};
    NativeDof dof;
    dof.focalMm = 50;
    dof.tStop = 2;
    dof.focusM = 4;
    dof.af = std::vector<float>{0.5f, 0.5f};
    long revision = 1;
    PreviewScene scene;
    scene.root = root;
    scene.viewCamera = camera;
    scene.renderRevision = [&] { return revision; };
    scene.chain = [&] { return std::optional(chain); };
    scene.cameraModeId = [] { return std::optional<std::string>("cam"); };
    scene.cameraDof = [&](const std::string&) { return std::optional(dof); };
    scene.radScale = [] { return 1.2f; }; // "mid" quality
    scene.msaa = [] { return true; };
    ScenePreviewRenderer preview(*g.device, scene);
    preview.displayScale = 2.0; // 320 x 180 points at 2x: 640 x 360 pixels
    preview.draw(320, 180, 40.0f, 0);
    const auto start = Clock::now();
    const std::clock_t cpuStart = std::clock();
    double t = 0;
    for (auto _ : state) {
        ++revision; // something changed every frame
        preview.draw(320, 180, 40.0f, t += 1.0 / 30);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double fps = seconds > 0 ? double(state.iterations()) / seconds : 0;
    // CPU time of every thread (the rasteriser's too) per draw: what the frame
    // costs, less at the mercy of other work on a shared machine than fps.
    state.counters["cpu_ms_per_draw"] = double(std::clock() - cpuStart) * 1000.0 / CLOCKS_PER_SEC /
                                        double(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["fps"] = fps;
    state.counters["ratio"] = fps / 30.0;
    state.SetLabel("frames a second / the preview's cap of 30, " +
                   tarn::bench::verdict(fps, 30, tarn::bench::Better::Higher));
    ratios()["preview draw 640x360, 100 objects"] = {"preview draw 640x360, 100 objects vs 30 fps", fps, 30, "fps "};
}

void sizes(benchmark::internal::Benchmark* b, bool withFalseColour) {
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{640, 360}})
        for (int fc : withFalseColour ? std::vector<int>{0, 1} : std::vector<int>{0}) b->Args({w, h, fc});
    b->ArgNames({"w", "h", withFalseColour ? "falseColour" : "_"})->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_LookPass)->Apply([](auto* b) { sizes(b, false); }) -> Iterations(15);
BENCHMARK(BM_LookPassSameWork)->Apply([](auto* b) { sizes(b, false); }) -> Iterations(15);
BENCHMARK(BM_LookPassFalseColour)->Apply([](auto* b) { sizes(b, false); });
BENCHMARK(BM_LookPassWithScopeTap)->Apply([](auto* b) { sizes(b, false); }) -> Iterations(9);
BENCHMARK(BM_FfmpegLut3d)->Apply([](auto* b) { sizes(b, false); });
BENCHMARK(BM_DofStage)->Apply([](auto* b) { sizes(b, false); });
BENCHMARK(BM_BloomStage)->Apply([](auto* b) { sizes(b, false); });
BENCHMARK(BM_WholeChain)->Apply([](auto* b) { sizes(b, false); });
BENCHMARK(BM_PreviewDraw)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // llvmpipe sizes its pool once, when the device is made: set it to the
    // count FFmpeg's graphs are given, so both sides have the same threads.
    const std::string threads = std::to_string(workerThreads());
    ::setenv("LP_NUM_THREADS", threads.c_str(), 1);
    QCoreApplication app(argc, argv); // the main queue's default backend
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Every stage against FFmpeg: the look pass by CPU per pixel, the others by megapixels a second.
    std::printf("\npost stages vs FFmpeg (lut3d trilinear 33^3, gblur), same frame, %d threads each, this run,"
                " ratio = ours / ref:\n",
                workerThreads());
    for (const auto& [name, r] : ratios()) {
        if (r.context && r.lut3d <= 0) {
            std::printf("  %-56s %9.1f %s   no reference: no LUT work\n", r.name.c_str(), r.ours, r.unit);
            continue;
        }
        if (r.context) {
            std::printf("  %-56s %9.1f %s   beside %9.1f %s   no ratio: different work\n", r.name.c_str(), r.ours,
                        r.unit, r.lut3d, r.unit);
            continue;
        }
        const double ratio = r.ratio >= 0 ? r.ratio : r.lut3d > 0 ? r.ours / r.lut3d : 0.0;
        std::printf("  %-56s %9.2f %s   ref %9.2f %s   ratio=%.2f   %s\n", r.name.c_str(), r.ours, r.unit, r.lut3d,
                    r.unit, ratio, tarn::bench::verdict(ratio, 1, r.better).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
