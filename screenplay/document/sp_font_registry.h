#pragma once
// Internal: the fontconfig configuration the screenplay fonts live in.
#include <fontconfig/fontconfig.h>

namespace tarn::detail {

struct FontRegistry {
    FontRegistry();                          // a fresh configuration of the system's fonts
    explicit FontRegistry(FcConfig* shared); // the process's own
    ~FontRegistry();
    FontRegistry(const FontRegistry&) = delete;
    FontRegistry& operator=(const FontRegistry&) = delete;

    FcConfig* config;
    bool owned;
};

} // namespace tarn::detail
