#pragma once
// A developer's check of the camera look chain on the machine at hand: probe
// LUTs and colours through the GPU look against the CPU lookup, a grey ramp
// through both false-colour scales, and GPU times of three chains. Writes
// "post-probe.json" into the config's outDir. Nothing in the app calls it.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_fwd.h"
#include "export/bench_scene.h"
#include "gpu/device.h"
#include "wire/post_chain.h"

namespace tarn::previs::PostProbe {

using Rgb = std::array<double, 3>;

struct ProbeLut {
    std::string name;
    int size = 0; // edge length N
    Rgb dmin{};
    Rgb dmax{};
    std::vector<float> rgba; // 4 * N^3, red fastest, then green, then blue; alpha 1

    static ProbeLut identity(std::string name, int size, const Rgb& dmin, const Rgb& dmax);
    // Smoothstep contrast with red lifted and blue lowered.
    static ProbeLut warmContrast(std::string name, int size, const Rgb& dmin, const Rgb& dmax);
    // Channels rotated: red out takes green in, green takes blue, blue takes red.
    static ProbeLut cross(std::string name, int size, const Rgb& dmin, const Rgb& dmax);
};

// "identita-17", "teply-kontrast-33", "cross-17".
std::vector<ProbeLut> probeLuts();
// The 131 display-encoded sRGB colours of the LUT probe.
std::vector<Rgb> probeColors();
// IEEE half precision words of the floats, rounded to nearest even.
std::vector<std::uint16_t> halfWords(const std::vector<float>& values);

// One look pass over a row of colours; display-encoded results, one per
// colour, or none when the pass could not be made or did not complete.
std::optional<std::vector<Rgb>> render(const std::vector<Rgb>& colors, const NativePostChain& chain, bool floatOutput,
                                       gpu::Device& device, gpu::CommandQueue& queue);
// Mean GPU time of ten timed runs (after two warm-ups) from the command
// buffers' own start and end times; none when no run gave a time.
std::optional<double> gpuMilliseconds(int width, int height, const NativePostChain& chain,
                                      const std::optional<std::string>& scopeKey, gpu::Device& device,
                                      gpu::CommandQueue& queue);

struct RunOptions {
    // Frame sizes of the timing probe; tests pass small ones.
    std::vector<std::pair<int, int>> perfSizes{{640, 360}, {3840, 2160}};
    // The device to probe instead of a new one of the system's (tests share
    // one so that the kernels compile once).
    gpu::Device* device = nullptr;
};

// The whole probe; the results as written to the file. A file that could not
// be written is reported in "error" and in the last status line.
nlohmann::json run(const BenchConfig& config, const std::function<void(const std::string&)>& status,
                   const RunOptions& options = {});

inline constexpr const char* resultsFileName = "post-probe.json";

} // namespace tarn::previs::PostProbe
