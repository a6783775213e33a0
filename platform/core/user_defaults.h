#pragma once
// Key-value settings persisted as one JSON file (written atomically).
// Safe to use from any thread.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/json_fields.h"

namespace tarn {

class UserDefaults {
public:
    // Loads the file if it exists; a damaged file is kept aside and ignored.
    explicit UserDefaults(std::filesystem::path file);

    // The process's defaults, in the config folder as "defaults.json".
    static UserDefaults& standard();

    std::optional<Json> value(const std::string& key) const;
    void set(const std::string& key, Json value);
    void remove(const std::string& key);

    bool boolValue(const std::string& key) const;  // absent or not a bool: false
    std::optional<std::string> string(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;

    const std::filesystem::path& file() const { return file_; }

private:
    void persist();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    Json values_ = Json::object();
    std::uint64_t generation_ = 0;
    std::mutex writeMutex_;
    std::uint64_t written_ = 0;
};

} // namespace tarn
