#pragma once
// Key-value settings persisted as one JSON file (written atomically).
// Safe to use from any thread.
//
// Only a change is written, and changes are gathered: a writer thread
// writes the newest state a short delay after the first change, and the
// destructor (process exit for standard()) writes what is still pending.
//
// Limits: one value (with its key) holds at most kMaxValueBytes of JSON; a
// larger one is refused. A file over kMaxFileBytes is not read.
//
// A file that cannot be read or parsed is never written over: it is moved
// aside under a name of its own ("defaults.json.damaged-<time>[-n]") and
// logged; when even that fails, nothing is saved for the rest of the run.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/expected.h"
#include "core/json_box.h"
#include "core/json_fwd.h"

namespace tarn {

class UserDefaults {
public:
    static constexpr std::size_t kMaxValueBytes = std::size_t{1} << 20;
    static constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

    // Loads the file if it exists; see above for a damaged one.
    explicit UserDefaults(std::filesystem::path file, double flushDelaySeconds = 0.05);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process's defaults, in the config folder as "defaults.json".
    static UserDefaults& standard();

    std::optional<Json> value(const std::string& key) const;
    // Stores the value when it differs from the stored one; a value over
    // kMaxValueBytes is refused (code "TOO_LARGE") and nothing changes.
    Result<void> update(const std::string& key, Json value);
    // update() for callers with nothing to report to; a refusal is logged.
    void set(const std::string& key, Json value);
    void remove(const std::string& key);

    bool boolValue(const std::string& key) const; // absent or not a bool: false
    std::optional<std::string> string(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;

    // Writes pending changes now, on the calling thread.
    void flush();
    // How many times the file has been written (a change that was stored).
    std::uint64_t writeCount() const;

    const std::filesystem::path& file() const { return file_; }

private:
    void load();
    void changed(); // with mutex_ held
    void writerLoop();

    std::filesystem::path file_;
    const double flushDelay_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    JsonBox values_ = JsonBox::object();
    std::uint64_t generation_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t writes_ = 0;
    bool writable_ = true; // false: the file on disk could not be read or set aside
    bool stopping_ = false;
    std::mutex writeMutex_; // one file write at a time
    std::thread writer_;
};

} // namespace tarn
