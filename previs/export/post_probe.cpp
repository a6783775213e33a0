/*
 * Measures how closely the GPU look chain matches a CPU reference, and how long it takes. run()
 * picks a device, has the kernels built and takes one LUT owner. It then goes through the LUT
 * comparison, the false-colour comparison and the timings, collects everything in one JSON object
 * and writes that to disk. Both comparisons send their colours through render(), which feeds
 * linear half floats in and reads display-encoded values back; the timings go through
 * gpuMilliseconds(), which reads no pixels. The LUT tables live in the shared cache under the
 * owner id, so they have to be registered before a chain names their key, and they go when run()
 * returns.
 */
#include "export/post_probe.h"

#include <sys/utsname.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <span>

#include <nlohmann/json.hpp>

#include "core/app_paths.h"
#include "post/camera_post.h"
#include "post/camera_post_kernels.h"
#include "post/camera_post_luts.h"
#include "post/scope_hub.h"
#include "post/scope_math.h"

namespace tarn::previs::PostProbe {
namespace {

using LutEntry = std::function<Rgb(double tr, double tg, double tb)>;

// The entry function sees lattice positions scaled to 0..1, whatever the domain is; dmin and dmax
// are just stored for the lookup. With size 17, index 8 becomes 8 / 16 = 0.5. Red has to stay the
// innermost loop, because the cache, the CPU lookup and the tests index the table in that order.
ProbeLut probeLutBuilt(std::string name, int size, const Rgb& dmin, const Rgb& dmax, const LutEntry& entry) {
    ProbeLut lut{std::move(name), size, dmin, dmax, {}};
    const std::size_t n = static_cast<std::size_t>(std::max(size, 0));
    lut.rgba.reserve(4 * n * n * n);
    // A single-point table would divide by zero, so it divides by 1 and its one entry is taken at
    // 0.
    const double last = size > 1 ? double(size - 1) : 1.0;
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t g = 0; g < n; ++g)
            for (std::size_t r = 0; r < n; ++r) {
                const Rgb out = entry(double(r) / last, double(g) / last, double(b) / last);
                for (double v : out) lut.rgba.push_back(static_cast<float>(v));
                lut.rgba.push_back(1.0f);
            }
    return lut;
}

// IEEE binary16, rounded to nearest even; NaN stays NaN, too large becomes infinity.
std::uint16_t probeHalf(float f) {
    // Works on the raw bits: the sign moves from bit 31 to bit 15, and the rest compares as an
    // integer in the same order as the float's magnitude. The NaN test has to come first, since
    // NaN patterns lie above the infinity limit as well.
    const std::uint32_t x = std::bit_cast<std::uint32_t>(f);
    const auto sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
    const std::uint32_t magnitude = x & 0x7fffffffu;
    if (magnitude > 0x7f800000u) return sign | 0x7e00u;
    if (magnitude >= 0x477ff000u) return sign | 0x7c00u; // rounds to 65520 or more
    // Scaling by 2^24 turns the value into a count of subnormal steps, so 2^-24 gives 1. nearbyint
    // rounds ties to even in the default rounding mode. A value just under 2^-14 may round up to
    // 1024, which is 0x0400, the smallest normal half, so the carry needs no case of its own.
    if (magnitude < 0x38800000u)                         // below 2^-14: subnormal steps of 2^-24
        return sign | static_cast<std::uint16_t>(std::nearbyint(std::bit_cast<float>(magnitude) * 16777216.0f));
    // Moves the exponent from bias 127 to bias 15, hence the 112, and keeps the top 10 of the 23
    // mantissa bits. For 1.0 the exponent is 127, so 15 << 10 gives 0x3c00.
    std::uint32_t half = ((magnitude >> 23) - 112) << 10 | (magnitude & 0x7fffffu) >> 13;
    const std::uint32_t rest = magnitude & 0x1fffu;
    // The 13 dropped bits decide the rounding, with 0x1000 as exactly half a step. 0.1f drops
    // 0x0ccd and stays at 0x2e66; 1 + 1/2048 drops exactly 0x1000 and stays at the even 0x3c00. A
    // carry out of the mantissa moves into the exponent, which is the right next value, and it
    // can't reach infinity because such inputs returned earlier.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

// Doesn't clamp: callers pass lattice positions, which are already in 0..1. For example 0.25 gives
// 0.0625 * 2.5 = 0.15625.
double probeSmoothstep(double t) { return t * t * (3 - 2 * t); }

// Three decimals for the report; pass or fail is decided on the unrounded values.
double probeRounded(double v) { return std::round(v * 1000) / 1000; }

// The sRGB decoding curve, with its straight segment near black. render() needs it because the
// probe colours are display-encoded while the source texture is filled with linear light.
double probeSrgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// Largest difference over the three channels. std::max(worst, NaN) would return worst and hide a
// NaN, so a NaN counts as infinitely far off and fails whatever tolerance the caller applies.
double probeLargestDifference(const Rgb& a, const Rgb& b) {
    double worst = 0;
    for (int i = 0; i < 3; ++i) {
        const double d = std::abs(a[i] - b[i]);
        worst = std::isnan(d) ? INFINITY : std::max(worst, d);
    }
    return worst;
}

// Describes a LUT stage by reference: the table itself isn't in the chain, so the key has to equal
// the one given to registerLut. The bounds are narrowed to float here, while the CPU reference
// keeps them as doubles.
NativePostChain::Lut probeChainLut(const std::string& key, int size, float strength, const Rgb& dmin, const Rgb& dmax) {
    NativePostChain::Lut l;
    l.key = key;
    l.size = size;
    l.strength = strength;
    for (int i = 0; i < 3; ++i) {
        l.domainMin.push_back(static_cast<float>(dmin[i]));
        l.domainMax.push_back(static_cast<float>(dmax[i]));
    }
    return l;
}

// Machine, system name and kernel release separated by spaces, or an empty string when uname
// fails, so that the probe goes on without it.
std::string probeDeviceText() {
    utsname u{};
    if (::uname(&u) != 0) return {};
    return std::string(u.machine) + " " + u.sysname + " " + u.release;
}

// Formats in UTC, which the trailing Z promises, hence gmtime_r and not local time. Fractions of a
// second are not written. A four-digit year makes 20 characters, well within the buffer.
std::string probeIsoDate(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// The LUT probe: every probe LUT at both strengths against the CPU lookup.
nlohmann::json probeLutRows(std::uint64_t owner, gpu::Device& device, gpu::CommandQueue& queue) {
    bool ok = true;
    auto rows = nlohmann::json::array();
    const auto colors = probeColors();
    for (const auto& lut : probeLuts()) {
        // The same half words go to the cache and to the CPU lookup, so the rounding of the table
        // entries is common to both sides and doesn't show up as an error.
        const auto half = halfWords(lut.rgba);
        const std::string key = "probe/" + lut.name + ".cube";
        CameraPostLuts::shared().registerLut(owner, key, lut.size, std::span<const std::uint16_t>(half));
        // A partial mix and the full LUT; the partial one also checks the blend between the input
        // and the table's colour.
        for (const double strength : {0.35, 1.0}) {
            NativePostChain chain;
            chain.lut = probeChainLut(key, lut.size, static_cast<float>(strength), lut.dmin, lut.dmax);
            chain.measure = "signal";
            const auto rendered = render(colors, chain, false, device, queue);
            // A pass that fails gives no row but still fails the probe, and the remaining
            // combinations run all the same.
            if (!rendered) {
                ok = false;
                continue;
            }
            double worst = 0;
            for (std::size_t i = 0; i < colors.size(); ++i) {
                const Rgb& c = colors[i];
                Rgb reference = c;
                if (strength > 0) {
                    const Rgb l = ScopeMath::sampleLut(half, lut.size, lut.dmin, lut.dmax, c);
                    for (int k = 0; k < 3; ++k) {
                        // The reference blends in display-encoded values. For red 0.5 in the warm
                        // LUT the table gives 0.54, so strength 0.35 yields 0.5 + 0.04 * 0.35 =
                        // 0.514.
                        const double v = c[k] + (l[k] - c[k]) * std::min(strength, 1.0);
                        // The 8-bit target can't hold values outside 0..1, so the reference is
                        // limited too: the warm LUT's red of 1.06 at white counts as 1. std::clamp
                        // would pass a NaN through, so that is turned into 0 first.
                        reference[k] = std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
                    }
                }
                worst = std::max(worst, probeLargestDifference((*rendered)[i], reference));
            }
            rows.push_back({{"lut", lut.name}, {"strength", strength}, {"maxErr255", probeRounded(worst * 255)}});
            // One 8-bit step is allowed, as the target stores multiples of 1/255. The small extra
            // term keeps a difference of exactly one step from failing through rounding in the
            // doubles.
            if (worst > 1.0 / 255 + 1e-9) ok = false;
        }
    }
    return {{"ok", ok}, {"rows", rows}};
}

// The false-colour probe: a grey ramp through both scales, judged away from band edges.
nlohmann::json probeFalseColor(gpu::Device& device, gpu::CommandQueue& queue) {
    std::vector<Rgb> ramp;
    for (int i = 0; i <= 255; ++i) ramp.push_back({i / 255.0, i / 255.0, i / 255.0});
    // Edges of both scales go into one list, so a grey close to an edge of either scale is left
    // out when judging both.
    std::vector<double> edges;
    for (const auto* table : {&ScopeMath::arriBands(), &ScopeMath::classicBands()})
        for (const auto& band : *table) {
            edges.push_back(band.from);
            edges.push_back(band.to);
        }
    bool ok = true;
    auto mismatch = nlohmann::json::array();
    for (const char* scale : {"arri", "classic"}) {
        const auto& bands = std::string(scale) == "arri" ? ScopeMath::arriBands() : ScopeMath::classicBands();
        NativePostChain chain;
        chain.falseColor = scale;
        chain.measure = "signal";
        const auto rendered = render(ramp, chain, true, device, queue);
        // As in the LUT probe, a failed pass fails the result without stopping the other scale.
        if (!rendered) {
            ok = false;
            continue;
        }
        for (std::size_t i = 0; i < ramp.size(); ++i) {
            const double y = ramp[i][0];
            // Next to an edge, a tiny rounding difference on the way through linear half floats
            // could pick the neighbouring band, and that says nothing about the colours. Greys are
            // 1/255, about 0.0039, apart, so a margin of 0.001 drops at most one grey per edge.
            if (std::any_of(edges.begin(), edges.end(), [y](double b) { return std::abs(y - b) < 0.001; })) continue;
            const double g = std::clamp(y, 0.0, 1.0);
            // A grey that no band covers is expected to come out unchanged.
            Rgb expected{g, g, g};
            for (std::size_t k = 0; k < bands.size(); ++k) {
                const bool lastBand = k + 1 == bands.size();
                // Bands include their lower bound and exclude their upper one, so a shared edge
                // belongs to the upper band. The last band includes its upper bound as well,
                // otherwise that value would have no band.
                if (bands[k].from <= g && (g < bands[k].to || (lastBand && g <= bands[k].to))) {
                    expected = bands[k].rgb;
                    break;
                }
            }
            // The float target allows a much tighter limit than the 8-bit step of the LUT probe.
            if (probeLargestDifference((*rendered)[i], expected) > 0.001) {
                ok = false;
                // At most eight mismatches are listed over both scales together; further ones
                // still fail the probe.
                if (mismatch.size() < 8) mismatch.push_back({{"scale", scale}, {"y", y}});
            }
        }
    }
    return {{"ok", ok}, {"mismatch", mismatch}};
}

// Times three chains at each frame size, giving one row per size and pass with the passes grouped
// under their size. Without a table of edge 33 the result is an empty array. The LUT gets a key of
// its own but the same owner, so it is released with the others.
nlohmann::json probePerf(std::uint64_t owner, const RunOptions& options, gpu::Device& device,
                         gpu::CommandQueue& queue) {
    auto perf = nlohmann::json::array();
    const auto luts = probeLuts();
    const auto lut = std::find_if(luts.begin(), luts.end(), [](const ProbeLut& l) { return l.size == 33; });
    if (lut == luts.end()) return perf;
    const auto half = halfWords(lut->rgba);
    CameraPostLuts::shared().registerLut(owner, "probe/perf.cube", 33, std::span<const std::uint16_t>(half));
    NativePostChain lutOnly;
    lutOnly.lut = probeChainLut("probe/perf.cube", 33, 0.8f, {0, 0, 0}, {1, 1, 1});
    lutOnly.measure = "signal";
    NativePostChain falseColorOnly;
    falseColorOnly.falseColor = "arri";
    falseColorOnly.measure = "signal";
    // Copied from the LUT chain before the false colour is set, so lutOnly keeps timing the LUT by
    // itself.
    NativePostChain all = lutOnly;
    all.falseColor = "arri";
    all.waveform = "rgb";
    // The rows hold references to the chains above, which therefore have to outlive the loop. Just
    // the chain with a waveform carries a scope key.
    const struct {
        const char* pass;
        const NativePostChain& chain;
        std::optional<std::string> scopeKey;
    } passes[] = {{"lut", lutOnly, std::nullopt},
                  {"falseColor", falseColorOnly, std::nullopt},
                  {"lut+falseColor+waveform", all, "probe:perf"}};
    for (const auto& [w, h] : options.perfSizes)
        for (const auto& p : passes) {
            const auto ms = gpuMilliseconds(w, h, p.chain, p.scopeKey, device, queue);
            // gpuMs becomes null when there is no timing, so the row is present either way.
            perf.push_back({{"pass", p.pass},
                            {"w", w},
                            {"h", h},
                            {"gpuMs", ms ? nlohmann::json(probeRounded(*ms)) : nlohmann::json(nullptr)}});
        }
    return perf;
}

// Releases the owner's LUTs whichever way run() is left, an exception included. It is built in
// place and not copied; a copy would release the same owner a second time.
struct ProbeOwnerRelease {
    std::uint64_t owner;
    ~ProbeOwnerRelease() { CameraPostLuts::shared().release(owner); }
};

} // namespace

// Each entry is its own lattice position, so with a domain of 0..1 the table stands for "no
// change" and differences come from the lookup and the texture formats.
ProbeLut ProbeLut::identity(std::string name, int size, const Rgb& dmin, const Rgb& dmax) {
    return probeLutBuilt(std::move(name), size, dmin, dmax, [](double r, double g, double b) { return Rgb{r, g, b}; });
}

// Over the lattice red runs from 0.02 to 1.06 and blue from -0.01 to 0.89, so neither the 1.2 nor
// the -0.1 limit is reached. The entries outside 0..1 are what put the final clamp to the test.
ProbeLut ProbeLut::warmContrast(std::string name, int size, const Rgb& dmin, const Rgb& dmax) {
    return probeLutBuilt(std::move(name), size, dmin, dmax, [](double r, double g, double b) {
        return Rgb{std::min(1.04 * probeSmoothstep(r) + 0.02, 1.2), probeSmoothstep(g),
                   std::max(0.9 * probeSmoothstep(b) - 0.01, -0.1)};
    });
}

ProbeLut ProbeLut::cross(std::string name, int size, const Rgb& dmin, const Rgb& dmax) {
    return probeLutBuilt(std::move(name), size, dmin, dmax, [](double r, double g, double b) { return Rgb{g, b, r}; });
}

// The narrower domain of the last table makes the probe cover the domain scaling as well: an input
// of 0.3 lies at (0.3 - 0.1) / 0.8 = 0.25 of the way, which is lattice index 4 of 17. probePerf()
// looks for the table of size 33.
std::vector<ProbeLut> probeLuts() {
    return {ProbeLut::identity("identita-17", 17, {0, 0, 0}, {1, 1, 1}),
            ProbeLut::warmContrast("teply-kontrast-33", 33, {0, 0, 0}, {1, 1, 1}),
            ProbeLut::cross("cross-17", 17, {0.1, 0.1, 0.1}, {0.9, 0.9, 0.9})};
}

std::vector<Rgb> probeColors() {
    std::vector<Rgb> colors;
    const double steps[] = {0, 0.25, 0.5, 0.75, 1};
    for (double b : steps)
        for (double g : steps)
            for (double r : steps) colors.push_back({r, g, b});
    // Added to the 125 grid colours: values near the ends of the range, the two corners of the
    // cross table's domain, and one colour with channels outside that domain. White is already the
    // last grid colour, so it occurs twice.
    for (const Rgb& c : {Rgb{0.001, 0.5, 0.999}, Rgb{0.0625, 0.9375, 0.5}, Rgb{0.1, 0.1, 0.1}, Rgb{0.9, 0.9, 0.9},
                         Rgb{0.05, 0.95, 0.5}, Rgb{1, 1, 1}})
        colors.push_back(c);
    return colors;
}

std::vector<std::uint16_t> halfWords(const std::vector<float>& values) {
    std::vector<std::uint16_t> words;
    words.reserve(values.size());
    for (float v : values) words.push_back(probeHalf(v));
    return words;
}

std::optional<std::vector<Rgb>> render(const std::vector<Rgb>& colors, const NativePostChain& chain, bool floatOutput,
                                       gpu::Device& device, gpu::CommandQueue& queue) {
    // No colours is a success with no results, and it avoids asking for a texture of width 0.
    if (colors.empty()) return std::vector<Rgb>{};
    const int count = static_cast<int>(colors.size());
    // Half floats are the widest four-channel float texels the device has.
    auto source = device.makeTexture(
        gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, count, 1, gpu::usageShaderRead));
    auto target = device.makeTexture(
        gpu::TextureDescriptor::texture2D(floatOutput ? gpu::PixelFormat::rgba16Float : gpu::PixelFormat::rgba8Unorm,
                                          count, 1, gpu::usageShaderRead | gpu::usageShaderWrite));
    auto commandBuffer = queue.makeCommandBuffer();
    if (!source || !target || !commandBuffer) return std::nullopt;
    // The probe colours are display-encoded and the source holds linear light, so each channel is
    // decoded before it is packed to half floats. The pass encodes again on output, which makes
    // the results comparable with the input colours.
    std::vector<float> linear;
    for (const Rgb& c : colors) {
        for (double v : c) linear.push_back(static_cast<float>(probeSrgbToLinear(v)));
        linear.push_back(1.0f);
    }
    const auto words = halfWords(linear);
    // A row takes 8 bytes per texel: four channels of two bytes.
    if (!(*source)->replaceRegion(gpu::Region::of2D(0, 0, count, 1), words.data(), std::size_t(count) * 8))
        return std::nullopt;
    if (!CameraPost::apply(device, *commandBuffer, chain,
                           {.source = *source, .target = *target, .encodedOutput = true, .always = true}))
        return std::nullopt;
    // The target may be read only after the GPU has finished, so this blocks until then, and a
    // buffer that ended in any state but completed gives no result.
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    if (commandBuffer->status() != gpu::CommandBufferStatus::completed) return std::nullopt;
    std::vector<Rgb> out;
    out.reserve(colors.size());
    if (floatOutput) {
        // Four half words per texel; the alpha is read but not passed on.
        std::vector<std::uint16_t> texels(std::size_t(count) * 4);
        if (!(*target)->getBytes(texels.data(), std::size_t(count) * 8, gpu::Region::of2D(0, 0, count, 1)))
            return std::nullopt;
        for (int i = 0; i < count; ++i)
            out.push_back({ScopeMath::halfToFloat(texels[i * 4]), ScopeMath::halfToFloat(texels[i * 4 + 1]),
                           ScopeMath::halfToFloat(texels[i * 4 + 2])});
    } else {
        // Four bytes per texel here, so the row stride is half that of the float target, and 255
        // maps back to exactly 1.0.
        std::vector<std::uint8_t> texels(std::size_t(count) * 4);
        if (!(*target)->getBytes(texels.data(), std::size_t(count) * 4, gpu::Region::of2D(0, 0, count, 1)))
            return std::nullopt;
        for (int i = 0; i < count; ++i)
            out.push_back({texels[i * 4] / 255.0, texels[i * 4 + 1] / 255.0, texels[i * 4 + 2] / 255.0});
    }
    return out;
}

std::optional<double> gpuMilliseconds(int width, int height, const NativePostChain& chain,
                                      const std::optional<std::string>& scopeKey, gpu::Device& device,
                                      gpu::CommandQueue& queue) {
    // Never uploaded nor read back: only the GPU's time matters.
    auto source = device.makeTexture(
        gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, width, height, gpu::usageShaderRead));
    auto target = device.makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, width, height,
                                                                       gpu::usageShaderRead | gpu::usageShaderWrite));
    if (!source || !target) return std::nullopt;
    double sum = 0;
    int samples = 0;
    bool stopped = false; // no command buffer: the measurement gives none
    // Twelve runs, of which runs 0 and 1 are left out of the mean as warm-up. A missing command
    // buffer ends the loop and discards the samples taken so far.
    for (int run = 0; run < 12 && !stopped; ++run) {
        auto commandBuffer = queue.makeCommandBuffer();
        if (!commandBuffer) {
            stopped = true;
            break;
        }
        // The subscription is held from before the encoding until the GPU is done and then dropped
        // with its own token, so that subscriptions don't pile up over the runs. The callback is
        // empty because the scope frames themselves aren't needed.
        std::optional<ScopeHub::Token> token;
        if (scopeKey) token = ScopeHub::shared().subscribe(*scopeKey, [](const ScopeFrame&) {});
        CameraPost::apply(
            device, *commandBuffer, chain,
            {.source = *source, .target = *target, .encodedOutput = true, .scopeKey = scopeKey, .always = true});
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
        if (token) ScopeHub::shared().unsubscribe(*scopeKey, *token);
        const double start = commandBuffer->gpuStartTime(), end = commandBuffer->gpuEndTime();
        // A device that gives no times reports 0 for both: no sample.
        if (run >= 2 && commandBuffer->status() == gpu::CommandBufferStatus::completed && start > 0 && end >= start) {
            // The buffer's times are in seconds, the sum in milliseconds.
            sum += (end - start) * 1000;
            ++samples;
        }
    }
    // Also reached after the early break, so the hub keeps nothing under the probe's key in either
    // case.
    if (scopeKey) ScopeHub::shared().clear(*scopeKey);
    if (stopped || samples == 0) return std::nullopt;
    return sum / samples;
}

// Blocks until all GPU work is finished. An early return for a missing queue or missing kernels
// leaves "error" set but no "ok", and writes no file.
nlohmann::json run(const BenchConfig& config, const std::function<void(const std::string&)>& status,
                   const RunOptions& options) {
    // The status callback may be empty; calling an empty std::function would throw.
    const auto say = [&status](const std::string& line) {
        if (status) status(line);
    };
    nlohmann::json results{{"label", config.label},
                           {"device", probeDeviceText()},
                           {"catalyst", false},
                           {"date", probeIsoDate(std::chrono::system_clock::now())}};
    // Owns a device made here and stays null when the caller brings one, which remains the
    // caller's. Declared before the queue and the LUT owner, so it is destroyed after both.
    std::unique_ptr<gpu::Device> made;
    if (!options.device) {
        if (auto created = gpu::Device::create()) made = std::move(created.value());
    }
    gpu::Device* chosen = options.device ? options.device : made.get();
    gpu::CommandQueueRef queue = chosen ? chosen->makeCommandQueue() : nullptr;
    if (!queue) {
        results["error"] = "Bez Metal zařízení";
        return results;
    }
    gpu::Device& device = *chosen;
    results["gpu"] = device.name();
    say("post-probe: kernely");
    // Asked for before the probes, so that kernels that don't build are reported as one clear
    // error and not as a failure of each pass.
    if (!CameraPostKernels::shared(device)) {
        results["error"] = "Kernely CameraPost se nezkompilovaly";
        return results;
    }
    const ProbeOwnerRelease owner{CameraPostLuts::shared().makeOwner()};

    results["lut"] = probeLutRows(owner.owner, device, *queue);
    say(std::string("post-probe: LUT ") + (results["lut"]["ok"].get<bool>() ? "OK" : "CHYBA"));
    results["falseColor"] = probeFalseColor(device, *queue);
    say(std::string("post-probe: False Color ") + (results["falseColor"]["ok"].get<bool>() ? "OK" : "CHYBA"));
    results["perf"] = probePerf(owner.owner, options, device, *queue);
    // The timings have no part in the verdict: a device without GPU times can still pass.
    const bool ok = results["lut"]["ok"].get<bool>() && results["falseColor"]["ok"].get<bool>();
    results["ok"] = ok;

    // The file is written before the last status line so that the line can
    // say where the results are, or that they are nowhere but in memory.
    (void)ensureDirectory(config.outDir);
    // Invalid UTF-8 in a label or device name is replaced, since the default handler would make
    // dump() throw and lose the results. A folder that couldn't be made shows up here as a failed
    // write, which is why the result of the call above is dropped.
    const auto written = writeFileAtomically(
        config.outDir / resultsFileName, results.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    if (written) {
        say(std::string("post-probe: ") + (ok ? "OK" : "CHYBA") + " (výsledek v " + resultsFileName + ")");
    } else {
        // Added after the text was dumped, so it exists just in the returned object. "ok" keeps
        // the verdict of the probes and doesn't turn false.
        results["error"] = std::string(resultsFileName) + " se nepodařilo zapsat: " + written.error().message;
        say(std::string("post-probe: ") + (ok ? "OK" : "CHYBA") + " (" + results["error"].get<std::string>() + ")");
    }
    return results;
}

} // namespace tarn::previs::PostProbe
