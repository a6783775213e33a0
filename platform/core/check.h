#pragma once
// Debug checks of contracts the code relies on (which sequence runs it, which
// state it is in). On in Debug and sanitizer builds, compiled out in release:
// a check costs nothing where users run the program.
#include <string_view>

#if !defined(NDEBUG) || defined(TARN_DCHECK_ALWAYS_ON)
#define TARN_DCHECK_IS_ON() 1
#else
#define TARN_DCHECK_IS_ON() 0
#endif

namespace tarn {

// Where a check sits. Our own, from the compiler's builtins: clang 14, which
// builds the fuzz targets, has no std::source_location.
struct CodeLocation {
    const char* file = "";
    int line = 0;
    const char* function = "";
    static constexpr CodeLocation current(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) {
        return {file, line, function};
    }
};

// A broken contract: logged as a fault, then the process aborts (a test may
// catch it instead, see below).
void checkFailed(std::string_view what, CodeLocation where = CodeLocation::current());

// While alive, failed checks call `handler` instead of aborting (tests).
class ScopedCheckFailureHandlerForTesting {
public:
    using Handler = void (*)(void* context, std::string_view what);
    ScopedCheckFailureHandlerForTesting(Handler handler, void* context);
    ~ScopedCheckFailureHandlerForTesting();
    ScopedCheckFailureHandlerForTesting(const ScopedCheckFailureHandlerForTesting&) = delete;
    ScopedCheckFailureHandlerForTesting& operator=(const ScopedCheckFailureHandlerForTesting&) = delete;

private:
    Handler previousHandler_;
    void* previousContext_;
};

} // namespace tarn

#if TARN_DCHECK_IS_ON()
#define TARN_DCHECK(condition)                                                                                         \
    do {                                                                                                               \
        if (!(condition)) ::tarn::checkFailed("TARN_DCHECK(" #condition ")");                                          \
    } while (false)
#else
#define TARN_DCHECK(condition) static_cast<void>(sizeof(!(condition)))
#endif
