#pragma once
// Tests only: the two layers by one letter, for tables of frames.
#include "transport/lv_layer.h"

namespace tarn::liveview {

constexpr auto P = LvLayer::preview;
constexpr auto F = LvLayer::full;

} // namespace tarn::liveview
