#pragma once
// Debug checks of contracts the code relies on (which sequence runs it, which
// state it is in). On in Debug and sanitizer builds, compiled out in release:
// a check costs nothing where users run the program.
#include <source_location>
#include <string_view>

#if !defined(NDEBUG) || defined(TARN_DCHECK_ALWAYS_ON)
#define TARN_DCHECK_IS_ON() 1
#else
#define TARN_DCHECK_IS_ON() 0
#endif

namespace tarn {

// A broken contract: logged as a fault, then the process aborts (a test may
// catch it instead, see below).
void checkFailed(std::string_view what, const std::source_location& where = std::source_location::current());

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
#define TARN_DCHECK(condition)                                                                                        \
    do {                                                                                                              \
        if (!(condition)) ::tarn::checkFailed("TARN_DCHECK(" #condition ")");                                      \
    } while (false)
#else
#define TARN_DCHECK(condition) static_cast<void>(sizeof(!(condition)))
#endif
