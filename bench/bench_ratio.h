#pragma once
// Every row's ratio reads one way: `ratio` is ours over the reference (or
// over a budget); a row that divides the other way names it `ref_over_ours`.
// The label says which side this run favours and which way the divided
// figure is good, so no one has to know the row to read it.
#include <string>

namespace tarn::bench {

// Which way the figure a ratio divides is good: time, CPU and memory lower; rates higher.
enum class Better { Lower, Higher };

// Which side the two figures favour: "ours better", "reference better", or
// "even" within 2 %.
inline std::string betterSide(double ours, double reference, Better better) {
    if (!(ours > 0) || !(reference > 0)) return "no figure";
    const double r = ours / reference;
    if (r > 0.98 && r < 1.02) return "even";
    return (r < 1) == (better == Better::Lower) ? "ours better" : "reference better";
}

// The same with the way the figure (not the ratio) is good: "ours better (the lower figure wins)".
inline std::string verdict(double ours, double reference, Better better) {
    return betterSide(ours, reference, better) +
           (better == Better::Lower ? " (the lower figure wins)" : " (the higher figure wins)");
}

} // namespace tarn::bench
