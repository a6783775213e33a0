/*
 * Holds the settings as one JSON object in memory and saves it whole from a background thread.
 * Each change raises generation_ under mutex_ and wakes the writer, which waits a moment for more
 * changes and then calls flush(); written_ is the generation already dealt with. flush() takes
 * writeMutex_ before mutex_ and releases mutex_ during the disk write, so reads and updates go on
 * meanwhile. The destructor joins the writer and then flushes once more for changes still pending.
 */
#include "core/user_defaults.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "core/logger.h"
#include "core/set_aside.h"

namespace tarn {

namespace fs = std::filesystem;

namespace {
const Logger& defaultsLog() {
    static const Logger l("cz.tarn.app", "defaults");
    return l;
}

Error tooLarge() {
    return Error{"TOO_LARGE", "Hodnota nastavení je příliš velká (nejvýše " +
                                  std::to_string(UserDefaults::kMaxValueBytes) + " bajtů)."};
}
} // namespace

UserDefaults::UserDefaults(fs::path file, double flushDelaySeconds)
    : file_(std::move(file)), flushDelay_(flushDelaySeconds) {
    defaultsLog(); // constructed first, so it outlives the writer at exit
    sweepWriteLeftovers(file_);
    load();
    // Started last: load() works without the lock because no other thread exists yet.
    writer_ = std::thread([this] { writerLoop(); });
}

UserDefaults::~UserDefaults() {
    {
        // Set under the lock, or the writer could test the flag, miss the notification and sleep
        // on while join() waits.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
    flush();
}

// A missing file leaves the settings as they are, a good one fills them, and a damaged or
// oversized one is moved aside so a new one can be written. Where the file must stay untouched,
// writable_ is cleared and flush() writes nothing.
void UserDefaults::load() {
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        // Present but out of reach: writing would replace what could not be read.
        writable_ = false;
        defaultsLog().error("Nastavení nelze přečíst (", file_.string(), ": ", std::strerror(errno),
                            "); změny se neuloží");
        return;
    }
    std::string why;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
        why = "je příliš velký";
    } else if (auto text = readFile(file_, kMaxFileBytes); !text) {
        if (text.error().code == kFileRefused) {
            // A link, FIFO or device in its place is not ours to replace.
            writable_ = false;
            defaultsLog().error("Nastavení nelze přečíst (", text.error().message, "); změny se neuloží");
            return;
        }
        why = "nejde přečíst (" + text.error().message + ")";
    } else if (auto parsed = json::parseJson(*text); !parsed || !parsed->is_object()) {
        why = "je poškozený";
    } else {
        // Only a JSON object gets here; the accessors look values up by key.
        values_ = std::move(*parsed);
        return;
    }
    if (auto aside = setAside(file_)) {
        defaultsLog().error("Soubor nastavení ", why, ", odložen jako ", aside->string());
    } else {
        writable_ = false;
        defaultsLog().error("Soubor nastavení ", why, " a nelze ho odložit (", file_.string(), "); změny se neuloží");
    }
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults d(AppPaths::config() / "defaults.json");
    return d;
}

std::optional<Json> UserDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_->find(key);
    // The result is a copy, so it stays usable after the lock is released.
    if (it == values_->end()) return std::nullopt;
    return *it;
}

Result<void> UserDefaults::update(const std::string& key, Json value) {
    // Strings are measured first, so a huge one is refused without a copy.
    if (key.size() > kMaxValueBytes ||
        (value.is_string() && value.get_ref<const std::string&>().size() > kMaxValueBytes))
        return unexpected(tooLarge());
    // The serialized form counts, quotes and escapes included, so a string just within the limit
    // above can still be refused here. This runs before the lock, so a large value does not hold
    // up readers.
    if (key.size() + json::dumpJson(value).size() > kMaxValueBytes) return unexpected(tooLarge());
    std::lock_guard lock(mutex_);
    auto it = values_->find(key);
    // Setting an equal value succeeds without a new generation, so it causes no write.
    if (it != values_->end() && *it == value) return {};
    (*values_)[key] = std::move(value);
    changed();
    return {};
}

void UserDefaults::set(const std::string& key, Json value) {
    auto r = update(key, std::move(value));
    if (!r) defaultsLog().error("Nastavení ", key, " se neuložilo: ", r.error().message);
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (values_->erase(key) == 0) return;
    changed();
}

void UserDefaults::changed() {
    // The caller holds mutex_.
    ++generation_;
    wake_.notify_all();
}

bool UserDefaults::boolValue(const std::string& key) const {
    auto v = value(key);
    // A missing key and a value of another type both read as false.
    return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<double> UserDefaults::number(const std::string& key) const {
    auto v = value(key);
    // Integers count as numbers too: a stored 3 comes back as 3.0.
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

void UserDefaults::writerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || generation_ > written_; });
        if (stopping_) return; // the destructor writes what is left
        // Let a burst of changes settle into one write.
        wake_.wait_for(lock, std::chrono::duration<double>(flushDelay_), [this] { return stopping_; });
        // Further changes do not end or extend the wait above, since its condition looks only at
        // stopping_. With a delay of 1 s, changes at 0, 0.3 and 0.8 s go out in one write at about
        // 1 s.
        if (stopping_) return;
        // flush() locks mutex_ itself, and a std::mutex cannot be locked twice by one thread.
        lock.unlock();
        flush();
        lock.lock();
    }
}

void UserDefaults::flush() {
    // Held through the whole write, so an older snapshot cannot land on top of a newer one.
    std::lock_guard writeLock(writeMutex_);
    std::string text;
    std::uint64_t gen;
    {
        std::lock_guard lock(mutex_);
        // Taken together with the text. If generation 5 is being written and a change makes it 6,
        // written_ becomes 5 and the writer wakes again for 6.
        gen = generation_;
        if (gen <= written_ || !writable_) {
            // Nothing to do, or a file that could not be read stays as it is.
            written_ = gen;
            return;
        }
        text = json::dumpJson(values_);
    }
    auto r = writeFileAtomically(file_, text);
    std::lock_guard lock(mutex_);
    if (!r) {
        defaultsLog().error("Nastavení nelze uložit: ", r.error().message);
        // Otherwise the writer's wait condition would stay true and it would retry after every
        // delay.
        written_ = gen; // tried; the next change tries again
        return;
    }
    written_ = gen;
    ++writes_;
}

std::uint64_t UserDefaults::writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

} // namespace tarn
