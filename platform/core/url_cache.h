#pragma once
// The process's shared URL cache: responses kept by URL in memory and in a
// folder under the caches directory, each part within its capacity (the
// least recently used entries go first).
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tarn {

class URLCache {
public:
    // `directoryName` is a folder of the application's caches directory.
    URLCache(std::size_t memoryCapacity, std::size_t diskCapacity, std::string directoryName);

    // The cache every URL loading of the process uses; none until set.
    static std::shared_ptr<URLCache> shared();
    static void setShared(std::shared_ptr<URLCache> cache);

    std::size_t memoryCapacity() const { return memoryCapacity_; }
    std::size_t diskCapacity() const { return diskCapacity_; }
    const std::filesystem::path& directory() const { return directory_; }

    void store(const std::string& url, const std::string& data);
    std::optional<std::string> cachedData(const std::string& url);
    void removeAll();

    std::size_t currentMemoryUsage() const;
    std::size_t currentDiskUsage() const;

private:
    std::filesystem::path fileFor(const std::string& url) const;
    void trimMemory();
    void trimDisk();

    std::size_t memoryCapacity_;
    std::size_t diskCapacity_;
    std::filesystem::path directory_;
    mutable std::mutex mutex_;
    std::list<std::pair<std::string, std::string>> lru_; // most recent first
    std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> index_;
    std::size_t memoryUsage_ = 0;
};

} // namespace tarn
