/*
 * Turns the arguments of a log call into one message string and hands it to Logger::write(). An
 * appendLog() overload, chosen by the argument's type, streams the value, spells out a bool or
 * hides a wrapped private value. The record then reaches the current sink or stderr, and a scoped
 * capture can stand in as the sink to inspect it.
 */
#pragma once
// One logging facade: subsystem + category as the platform log has them.
// Private arguments are never written in clear.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

enum class LogLevel { Debug, Info, Notice, Error, Fault };

struct LogRecord {
    LogLevel level;
    std::string subsystem;
    std::string category;
    std::string message;
};

// Holds a reference, so use it within the expression that logs it; one kept after being made from
// a temporary would dangle.
template <class T>
struct PrivateValue {
    const T& value;
};

template <class T>
PrivateValue<T> privateValue(const T& v) {
    return {v};
}

namespace detail {
void initLogStream(std::ostringstream& os);
template <class T>
void appendLog(std::ostringstream& os, const T& v) {
    os << v;
}
// More specialised than the general template, so a wrapped value picks this overload and is not
// streamed.
template <class T>
void appendLog(std::ostringstream& os, const PrivateValue<T>&) {
    os << "<private>";
}
// A non-template exact match is preferred, so a bool prints as "true" rather than 1.
inline void appendLog(std::ostringstream& os, bool v) { os << (v ? "true" : "false"); }
} // namespace detail

class Logger {
public:
    Logger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    template <class... A>
    void debug(const A&... a) const {
        log(LogLevel::Debug, a...);
    }
    template <class... A>
    void info(const A&... a) const {
        log(LogLevel::Info, a...);
    }
    template <class... A>
    void notice(const A&... a) const {
        log(LogLevel::Notice, a...);
    }
    template <class... A>
    void error(const A&... a) const {
        log(LogLevel::Error, a...);
    }
    template <class... A>
    void fault(const A&... a) const {
        log(LogLevel::Fault, a...);
    }

    // Arguments are joined in order with no separator: "n=" and 3 give "n=3". The text is built
    // before write() decides whether to drop a debug message.
    template <class... A>
    void log(LogLevel level, const A&... a) const {
        std::ostringstream os;
        detail::initLogStream(os);
        (detail::appendLog(os, a), ...);
        write(level, os.str());
    }

    void write(LogLevel level, std::string message) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

using LogSink = std::function<void(const LogRecord&)>;

// Replaces where records go (stderr by default); an empty sink restores stderr.
void setLogSink(LogSink sink);

// Collects every record while alive; for tests.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    std::vector<LogRecord> records() const;
    bool contains(std::string_view text) const;
    std::size_t count(std::string_view text) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

const char* logLevelName(LogLevel level);

} // namespace tarn
