/*
 * Keeps responses in a memory list ordered by use, with a hash index into it, and in one file per
 * URL holding the URL, a newline and the data. A lookup tries memory first and then the file,
 * whose modification time stands for its last use when the disk is trimmed. Storing, lookup and
 * clearing hold mutex_ through their disk work too, and the trim helpers count on the caller
 * holding it.
 */
#include "core/url_cache.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/app_paths.h"
#include "core/logger.h"

namespace tarn {

namespace {
// Guards the pointer only. Callers get their own shared_ptr, so a replaced cache lives until its
// last user lets go.
std::mutex gSharedMutex;
std::shared_ptr<URLCache> gShared;

// FNV-1a: a stable file name per URL; the URL is stored in the file and
// checked on reading, so a collision is only a miss.
std::string fileName(const std::string& url) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : url) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // 16 hex digits and the terminating zero.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

const Logger& cacheLog() {
    static const Logger l("cz.tarn.app", "cache");
    return l;
}
} // namespace

URLCache::URLCache(std::size_t memoryCapacity, std::size_t diskCapacity, std::string directoryName)
    : memoryCapacity_(memoryCapacity), diskCapacity_(diskCapacity), directory_(AppPaths::caches() / directoryName) {}

std::shared_ptr<URLCache> URLCache::shared() {
    std::lock_guard lock(gSharedMutex);
    return gShared;
}

void URLCache::setShared(std::shared_ptr<URLCache> cache) {
    std::lock_guard lock(gSharedMutex);
    gShared = std::move(cache);
}

std::filesystem::path URLCache::fileFor(const std::string& url) const { return directory_ / fileName(url); }

void URLCache::store(const std::string& url, const std::string& data) {
    std::lock_guard lock(mutex_);
    // The old copy leaves first, so its size is not counted twice and a new value too big for
    // memory does not leave the old one there.
    if (auto it = index_.find(url); it != index_.end()) {
        memoryUsage_ -= it->second->second.size();
        lru_.erase(it->second);
        index_.erase(it);
    }
    if (data.size() <= memoryCapacity_) {
        lru_.emplace_front(url, data);
        index_[url] = lru_.begin();
        // With capacity 10 and two entries of 5, storing 3 bytes makes 13; trimming drops the last
        // entry and leaves 8.
        memoryUsage_ += data.size();
        trimMemory();
    }
    if (data.size() + url.size() + 1 > diskCapacity_) return;
    if (auto r = ensureDirectory(directory_); !r) {
        cacheLog().error("Složku mezipaměti nelze vytvořit: ", r.error().message);
        return;
    }
    if (auto r = writeFileAtomically(fileFor(url), url + '\n' + data); !r) {
        cacheLog().error("Mezipaměť nelze zapsat: ", r.error().message);
        return;
    }
    trimDisk();
}

std::optional<std::string> URLCache::cachedData(const std::string& url) {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(url); it != index_.end()) {
        // splice moves the node without copying it, so the iterator kept in index_ stays valid.
        lru_.splice(lru_.begin(), lru_, it->second);
        return it->second->second;
    }
    auto text = readFile(fileFor(url), diskCapacity_);
    // The length test comes first and keeps the compare and the index within the text.
    if (!text || text->size() < url.size() + 1 || text->compare(0, url.size(), url) != 0 || (*text)[url.size()] != '\n')
        return std::nullopt;
    std::error_code ec;
    // Marks the file as recently used for trimDisk(). A failure is ignored, as it costs only the
    // file's place in that order.
    std::filesystem::last_write_time(fileFor(url), std::filesystem::file_time_type::clock::now(), ec);
    return text->substr(url.size() + 1);
}

void URLCache::removeAll() {
    std::lock_guard lock(mutex_);
    lru_.clear();
    index_.clear();
    memoryUsage_ = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(directory_, ec))
        if (e.is_regular_file(ec)) std::filesystem::remove(e.path(), ec);
}

std::size_t URLCache::currentMemoryUsage() const {
    std::lock_guard lock(mutex_);
    return memoryUsage_;
}

std::size_t URLCache::currentDiskUsage() const {
    std::error_code ec;
    std::size_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(directory_, ec))
        if (e.is_regular_file(ec)) total += e.file_size(ec);
    return total;
}

void URLCache::trimMemory() {
    while (memoryUsage_ > memoryCapacity_ && !lru_.empty()) {
        // The size and the key are read from the node, so both steps must precede pop_back().
        memoryUsage_ -= lru_.back().second.size();
        index_.erase(lru_.back().first);
        lru_.pop_back();
    }
}

void URLCache::trimDisk() {
    struct Entry {
        std::filesystem::path path;
        std::filesystem::file_time_type time;
        std::uintmax_t size;
    };
    std::vector<Entry> entries;
    std::uintmax_t total = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(directory_, ec)) {
        if (!e.is_regular_file(ec)) continue;
        Entry entry{e.path(), e.last_write_time(ec), e.file_size(ec)};
        total += entry.size;
        entries.push_back(std::move(entry));
    }
    if (total <= diskCapacity_) return;
    // Oldest first. With capacity 64 and files of 21 bytes, a fourth file makes 84, and removing
    // one brings the total to 63.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    for (const auto& e : entries) {
        if (total <= diskCapacity_) break;
        // Only a file really removed lowers the total; otherwise the next oldest is tried.
        if (std::filesystem::remove(e.path, ec)) total -= e.size;
    }
}

} // namespace tarn
