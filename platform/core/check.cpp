/*
 * Reports a failed check: an installed handler takes it, otherwise the message and place are
 * logged as a fault and the process aborts.
 */
#include "core/check.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/logger.h"

namespace tarn {

namespace {
// One handler for the process; tests install theirs around the code they check.
std::mutex gHandlerMutex;
ScopedCheckFailureHandlerForTesting::Handler gHandler = nullptr;
void* gContext = nullptr;
} // namespace

void checkFailed(std::string_view what, CodeLocation where) {
    ScopedCheckFailureHandlerForTesting::Handler handler;
    void* context;
    {
        // Copied as a pair and called after unlocking, so a handler may itself fail a check or
        // install another without deadlocking.
        std::lock_guard lock(gHandlerMutex);
        handler = gHandler;
        context = gContext;
    }
    // If the handler returns, so does this function, and the location is not passed on.
    if (handler) return handler(context, what);
    static const Logger log("cz.tarn.app", "check");
    log.fault(what, " at ", where.file, ":", where.line, " in ", where.function);
    std::abort();
}

ScopedCheckFailureHandlerForTesting::ScopedCheckFailureHandlerForTesting(Handler handler, void* context) {
    std::lock_guard lock(gHandlerMutex);
    previousHandler_ = gHandler;
    previousContext_ = gContext;
    gHandler = handler;
    gContext = context;
}

ScopedCheckFailureHandlerForTesting::~ScopedCheckFailureHandlerForTesting() {
    std::lock_guard lock(gHandlerMutex);
    // Scopes must end in reverse order: with A then B, ending A first would let B reinstate A's
    // handler.
    gHandler = previousHandler_;
    gContext = previousContext_;
}

} // namespace tarn
