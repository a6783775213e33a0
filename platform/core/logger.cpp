/*
 * Sends finished log messages to one process-wide sink, or to stderr when no sink is set. The sink
 * is guarded by a mutex and copied before use. A scoped capture installs a sink that appends to a
 * shared record list, which its query methods read under a separate lock.
 */
#include "core/logger.h"

#include <cstdio>
#include <cstdlib>
#include <locale>
#include <mutex>

namespace tarn {

namespace {
std::mutex gSinkMutex;
LogSink gSink;

bool debugEnabled() {
    static const bool on = std::getenv("TARN_LOG_DEBUG") != nullptr;
    return on;
}
} // namespace

namespace detail {
// The classic locale keeps numbers free of local digit grouping and decimal commas.
void initLogStream(std::ostringstream& os) { os.imbue(std::locale::classic()); }
} // namespace detail

const char* logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Notice: return "notice";
    case LogLevel::Error: return "error";
    case LogLevel::Fault: return "fault";
    }
    return "?";
}

void Logger::write(LogLevel level, std::string message) const {
    // Calling a copy lets the sink run outside the lock, so it may itself log or call setLogSink()
    // without deadlocking.
    LogSink sink;
    {
        std::lock_guard lock(gSinkMutex);
        sink = gSink;
    }
    if (sink) {
        sink(LogRecord{level, subsystem_, category_, std::move(message)});
        return;
    }
    // The debug filter applies to stderr only; an installed sink has already received debug
    // records above.
    if (level == LogLevel::Debug && !debugEnabled()) return;
    std::fprintf(stderr, "[%s] %s/%s: %s\n", logLevelName(level), subsystem_.c_str(), category_.c_str(),
                 message.c_str());
}

void setLogSink(LogSink sink) {
    std::lock_guard lock(gSinkMutex);
    gSink = std::move(sink);
}

struct ScopedLogCapture::State {
    mutable std::mutex mutex;
    std::vector<LogRecord> records;
};

ScopedLogCapture::ScopedLogCapture() : state_(std::make_shared<State>()) {
    // The sink holds its own reference to the state, so a call still under way when the capture is
    // destroyed has somewhere to write.
    auto state = state_;
    setLogSink([state](const LogRecord& r) {
        std::lock_guard lock(state->mutex);
        state->records.push_back(r);
    });
}

ScopedLogCapture::~ScopedLogCapture() { setLogSink({}); }

std::vector<LogRecord> ScopedLogCapture::records() const {
    std::lock_guard lock(state_->mutex);
    return state_->records;
}

bool ScopedLogCapture::contains(std::string_view text) const { return count(text) > 0; }

std::size_t ScopedLogCapture::count(std::string_view text) const {
    std::lock_guard lock(state_->mutex);
    std::size_t n = 0;
    for (const auto& r : state_->records)
        if (r.message.find(text) != std::string::npos) ++n;
    return n;
}

} // namespace tarn
