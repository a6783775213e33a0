#pragma once
#include <cstdint>
#include <string>

namespace tarn::render {

struct RenderError {
    enum class Kind : std::uint8_t {
        invalidArgument, // missing or mismatched target textures, no camera
        overLimit,       // a target side past the texture cap
        deviceFailed,    // the device is gone or a GL step failed
    };
    Kind kind = Kind::invalidArgument;
    std::string message;
};

} // namespace tarn::render
