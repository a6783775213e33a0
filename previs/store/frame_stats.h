#pragma once
// The store's frame history and its hand-over to the render side live with
// the post chain that feeds them.
#include "post/post_effect_resources.h"

namespace tarn::previs {

using tarn::FrameStats;
using tarn::PostEffectResources;

} // namespace tarn::previs
