#pragma once
// The camera look chain as it crosses the JavaScript boundary: a LUT, false
// colour, a waveform scope, what they measure, an S-Log3 encoding and the lens
// stage. Records and their JSON only; the look pass gives them meaning.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fields.h"

namespace tarn {

struct NativePostChain {
    struct Lut {
        std::string key;
        std::int64_t size = 0;
        float strength = 0;
        std::vector<float> domainMin;
        std::vector<float> domainMax;
        std::optional<std::string> input;

        static json::JsonResult<Lut> fromJson(const Json& v, const std::string& path);
        json::JsonResult<Json> toJson() const;
        bool operator==(const Lut&) const = default;
    };

    struct Log {
        std::string encoding;
        std::string gamut;
        float clipStops = 0; // infinite: no limit; NaN: log encoding off

        static json::JsonResult<Log> fromJson(const Json& v, const std::string& path);
        json::JsonResult<Json> toJson() const;
        bool operator==(const Log&) const = default;
    };

    struct Lens {
        struct Vignette {
            float strength = 0;
            float start = 0;

            // On its own both keys are required; inside a lens it is lenient.
            static json::JsonResult<Vignette> fromJson(const Json& v, const std::string& path);
            json::JsonResult<Json> toJson() const;
            bool operator==(const Vignette&) const = default;
        };
        struct Flare {
            std::vector<float> color;
            float length = 0;
            float strength = 0;
            float threshold = 0;

            static json::JsonResult<Flare> fromJson(const Json& v, const std::string& path);
            json::JsonResult<Json> toJson() const;
            bool operator==(const Flare&) const = default;
        };

        std::optional<std::vector<float>> wbGain;
        std::optional<Vignette> vignette;
        std::optional<Flare> flare;

        // Lenient member by member; only a value that is not an object fails.
        static json::JsonResult<Lens> fromJson(const Json& v, const std::string& path);
        json::JsonResult<Json> toJson() const;
        bool operator==(const Lens&) const = default;
    };

    std::optional<Lut> lut;
    std::optional<std::string> falseColor;
    std::optional<std::string> waveform;
    std::string measure = "signal";
    std::optional<Log> log;
    std::optional<Lens> lens;

    static json::JsonResult<NativePostChain> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativePostChain&) const = default;
};

// The look chain a still capture finds in its options object ("post"). A
// chain that fails to read counts as no chain, so only a value that is not an
// object fails this record.
struct NativeCapturePost {
    std::optional<NativePostChain> post;

    static json::JsonResult<NativeCapturePost> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeCapturePost&) const = default;
};

} // namespace tarn
