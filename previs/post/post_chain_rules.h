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

} // namespace tarn
