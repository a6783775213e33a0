#pragma once
// Fresh element and note ids: prefix, milliseconds since 1970 in base 36, "_", counter.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarn {

struct SPIdGenerator {
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    std::int64_t n = 0; // raised before each id
    Clock now;

    SPIdGenerator(std::int64_t counter, Clock clock) : n(counter), now(std::move(clock)) {}
    // The editor's: the system clock and a counter drawn from 50000..89999.
    static SPIdGenerator system();

    std::string next(std::string_view prefix);
    std::string nextElementId() { return next("el_"); }
    std::string nextNoteId() { return next("nt_"); }
};

// Non-negative values in base 36 with 0-9a-z; negative values keep their sign.
std::string spBase36(std::int64_t value);

} // namespace tarn
