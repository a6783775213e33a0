#pragma once
// Numbers spliced into kernel source text. Formatting never looks at the
// process locale (Qt switches it to the user's; a decimal comma would break
// every kernel).
#include <string>

#include "post/slog3_math.h"

namespace tarn::KernelText {

// As C's "%.10f" in the "C" locale.
std::string fixed10(double value);

// "vec3(a, b, c)" with each number as fixed10.
std::string vec3(double a, double b, double c);

// The six colour constants shared by the look and lens kernels, from
// "const vec3 P3_TO_709_R = " to the last row's closing parenthesis; the
// text that follows supplies the final semicolon.
std::string colourConstants();

} // namespace tarn::KernelText
