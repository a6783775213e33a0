/*
 * Turns numbers and the two gamut matrices into GLSL source text: fixed10 feeds vec3, which feeds
 * colourConstants.
 */
#include "post/kernel_text.h"

#include <charconv>

namespace tarn::KernelText {

std::string fixed10(double value) {
    char text[400]; // the widest finite double in fixed notation with ten places fits
    // The largest double has 309 integer digits, so with a sign, the point and ten places the text
    // takes 321 characters.
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 10);
    return std::string(text, r.ptr);
}

std::string vec3(double a, double b, double c) {
    return "vec3(" + fixed10(a) + ", " + fixed10(b) + ", " + fixed10(c) + ")";
}

std::string colourConstants() {
    const auto& toRec709 = SLog3Math::displayP3ToRec709();
    const auto& toP3 = SLog3Math::rec709ToDisplayP3();
    const char* names[6] = {"P3_TO_709_R",  "P3_TO_709_G",  "P3_TO_709_B",
                            "R709_TO_P3_R", "R709_TO_P3_G", "R709_TO_P3_B"};
    std::string text;
    // Index 4, for example, takes row 1 of rec709ToDisplayP3, elements 3 to 5, as R709_TO_P3_G.
    for (int i = 0; i < 6; ++i) {
        const auto& m = i < 3 ? toRec709 : toP3;
        const int row = i % 3;
        if (i > 0) text += ";\n";
        text += std::string("const vec3 ") + names[i] + " = " + vec3(m[row * 3], m[row * 3 + 1], m[row * 3 + 2]);
    }
    return text;
}

} // namespace tarn::KernelText
