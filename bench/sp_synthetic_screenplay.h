#pragma once
// A deterministic synthetic screenplay for benchmarks: the mix of element
// types, lengths, inline formatting and notes of a feature-length script:
// about half of the elements are characters with their speech.
#include <cstdint>
#include <string>
#include <vector>

#include "document/sp_element.h"

namespace tarn::bench {

struct SPSyntheticSize {
    int elements = 3000;
    std::int64_t utf16Units = 200000; // roughly; element texts are scaled to it
    unsigned seed = 1;
};

std::vector<SPElement> spSyntheticScreenplay(const SPSyntheticSize& size = {});
// The same document as the JSON text the JavaScript layer would send.
std::string spSyntheticScreenplayJson(const SPSyntheticSize& size = {});

} // namespace tarn::bench
