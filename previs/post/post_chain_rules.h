#pragma once
// What a camera look chain asks for, as the look pass and the camera post
// state decide it.
#include "wire/post_chain.h"

namespace tarn {

// Log present, encoding "slog3", gamut "sgamut3cine" or "sgamut3", clip stops not NaN.
bool hasActiveLog(const NativePostChain& chain);
// Whether the chain's LUT expects the signal the look pass will feed it.
bool lutMatchesSignal(const NativePostChain& chain);
// Nothing to do: no LUT, log, false colour or waveform, and no effective lens.
bool isInert(const NativePostChain& chain);
// An active log, on a system whose camera has the tone-mapping component.
bool usesLogSignal(const NativePostChain& chain);
// The renderer must hand over scene-linear colour without its own tone curve:
// an active log or an effective lens stage, on a system with that component.
bool needsLinearToneMapping(const NativePostChain& chain);

} // namespace tarn
