/*
 * Answers yes-or-no questions about a look chain and keeps no state. hasActiveLog is the base
 * test: the LUT match, the log signal and the tone-mapping answer all build on it, and the last
 * two also depend on the OS level.
 */
#include "post/post_chain_rules.h"

#include <cmath>

#include "post/camera_lens_post.h"
#include "scene/feature_level.h"

namespace tarn {

bool hasActiveLog(const NativePostChain& chain) {
    if (!chain.log) return false;
    const auto& log = *chain.log;
    return log.encoding == "slog3" && (log.gamut == "sgamut3cine" || log.gamut == "sgamut3") &&
           !std::isnan(log.clipStops);
}

bool lutMatchesSignal(const NativePostChain& chain) {
    if (!chain.lut) return false;
    const auto& input = chain.lut->input;
    // Without a log, a LUT that names no input counts as rec709.
    if (!chain.log) return !input || *input == "rec709";
    if (!hasActiveLog(chain)) return false;
    // Gamut "sgamut3" needs the input "slog3_sgamut3"; an unnamed input fails.
    return input && *input == "slog3_" + chain.log->gamut;
}

bool isInert(const NativePostChain& chain) {
    return !chain.lut && !chain.log && !chain.falseColor && !chain.waveform &&
           !CameraLensPost::isActive(CameraLensPost::resolve(chain.lens));
}

bool usesLogSignal(const NativePostChain& chain) { return hasActiveLog(chain) && scene::isOS27OrLater(); }

bool needsLinearToneMapping(const NativePostChain& chain) {
    if (!scene::isOS27OrLater()) return false;
    return hasActiveLog(chain) || CameraLensPost::isActive(CameraLensPost::resolve(chain.lens));
}

} // namespace tarn
