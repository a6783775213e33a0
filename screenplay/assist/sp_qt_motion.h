#pragma once
// The motion setting the assistance's views share: a user default of the
// program ("reduceMotion"). With it on, the pill and the cards fade without
// sliding or growing.
namespace tarn {

bool spReduceMotion();
void spSetReduceMotion(bool reduce);

} // namespace tarn
