/*
 * Holds the newest text of each name in memory until a round of writing puts it in its file.
 * write() stores the text under mutex_ and wakes writerLoop(), which waits out the delay and calls
 * writePending(); flush() and the destructor run the same round on their own thread. A round
 * copies the due texts out under mutex_, writes files without it, then takes it again to record
 * each result. writeMutex_ admits one round or one move aside at a time, and where both locks are
 * needed it is taken first, so the two cannot deadlock.
 */
#include "core/document_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/app_paths.h"
#include "core/logger.h"
#include "core/set_aside.h"
#include "core/utf.h"

namespace tarn {

namespace fs = std::filesystem;

namespace {
const Logger& storeLog() {
    static const Logger l("cz.tarn.app", "storage");
    return l;
}

// The name is cut because one refused for its length can be of any size and would otherwise land
// whole in the message.
Error badName(const std::string& name) {
    return Error{"NAME", "Název „" + name.substr(0, DocumentStore::kMaxNameLength) +
                             "“ smí mít jen písmena bez diakritiky, číslice, „-“ a „_“ (nejvýše " +
                             std::to_string(DocumentStore::kMaxNameLength) + " znaků)."};
}

Error refusedName(const std::string& name) {
    return Error{"UNREADABLE",
                 "Uložená data „" + name + "“ nejdou přečíst ani odložit stranou; do té doby se do nich nic neukládá."};
}

// Text a JavaScript string carries as it is: UTF-8 that survives the way there and back.
bool isUtf8(const std::string& bytes) { return utf16ToUtf8(utf8ToUtf16(bytes)) == bytes; }
} // namespace

DocumentStore::DocumentStore(fs::path folder, double writeDelaySeconds)
    : folder_(std::move(folder)), writeDelay_(writeDelaySeconds) {
    storeLog(); // constructed first, so it outlives the writer at exit
}

// stopping_ is set under the lock so the writer cannot miss it between testing its condition and
// going to sleep. After the join the last round also retries failed texts, and callbacks still
// waiting run on this thread.
DocumentStore::~DocumentStore() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
    writePending(true);
}

// Weak pointers let a store go with its last holder; an expired slot is filled again. One lock
// covers lookup and creation, so two callers at once get the same store.
std::shared_ptr<DocumentStore> DocumentStore::forFolder(const fs::path& folder) {
    static std::mutex m;
    static std::map<fs::path, std::weak_ptr<DocumentStore>> stores;
    std::lock_guard lock(m);
    std::weak_ptr<DocumentStore>& slot = stores[folder.lexically_normal()];
    if (auto s = slot.lock()) return s;
    auto s = std::make_shared<DocumentStore>(folder);
    slot = s;
    return s;
}

bool DocumentStore::isValidName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// Memory comes before the disk, because a held text is newer than the file. The lock is released
// before the file is read, so a slow disk does not hold up write().
Result<std::optional<std::string>> DocumentStore::read(const std::string& name) {
    if (!isValidName(name)) return unexpected(badName(name));
    {
        std::lock_guard lock(mutex_);
        if (auto it = documents_.find(name); it != documents_.end()) {
            if (it->second.refused) return unexpected(refusedName(name));
            if (it->second.held) return std::optional<std::string>(it->second.text);
        }
    }
    // A write in flight replaces the file whole: this reads the old text or the new one.
    return readFromDisk(name);
}

Result<std::optional<std::string>> DocumentStore::readFromDisk(const std::string& name) {
    const fs::path file = folder_ / name;
    sweepWriteLeftovers(file);
    std::string why;
    auto text = readFile(file, kMaxBytes);
    if (!text && text.error().code == kFileMissing) return std::optional<std::string>();
    if (!text)
        why = text.error().message;
    else if (!isUtf8(*text))
        why = "není to text v UTF-8";
    else
        return std::optional<std::string>(std::move(*text));
    // Never written over: kept aside for whoever wants it back.
    std::lock_guard writeLock(writeMutex_);
    if (auto aside = tarn::setAside(file)) {
        storeLog().error("Uložená data ", name, " nejdou přečíst (", why, "), odložena jako ", aside->string());
        // The copy's name says whose it was.
        return unexpected(Error{"DAMAGED", "Uložená data nešla přečíst. Soubor zůstal stranou jako „" +
                                               aside->filename().string() + "“ ve složce dat aplikace."});
    }
    storeLog().error("Uložená data ", name, " nejdou přečíst (", why, ") ani odložit (", file.string(), ")");
    std::lock_guard lock(mutex_);
    // operator[] makes the entry for a name not written in this run, so that a later write() meets
    // the flag.
    documents_[name].refused = true;
    return unexpected(refusedName(name));
}

// Success here means only that the text is held; `done` hears how the disk write went. A newer
// text replaces an unwritten one, but the callbacks add up and one write answers them together. A
// refused call drops `done` without calling it.
Result<void> DocumentStore::write(const std::string& name, std::string text, Written done) {
    if (!isValidName(name)) return unexpected(badName(name));
    if (text.size() > kMaxBytes)
        return unexpected(Error{"TOO_LARGE", "Text je na uložení příliš velký (nejvýše " +
                                                 std::to_string(kMaxBytes >> 20) + " MiB)."});
    std::lock_guard lock(mutex_);
    Document& d = documents_[name];
    if (d.refused) return unexpected(refusedName(name));
    d.text = std::move(text);
    d.held = true;
    // The shared counter only rises, so a new text is pending even after a failure: with
    // generation 7 tried and failed, the next text gets at least 8, which is above tried.
    d.generation = ++generation_;
    if (done) d.waiting.push_back(std::move(done));
    if (!writer_.joinable() && !stopping_) writer_ = std::thread([this] { writerLoop(); });
    wake_.notify_all();
    return {};
}

Result<std::string> DocumentStore::setAside(const std::string& name) {
    if (!isValidName(name)) return unexpected(badName(name));
    const fs::path file = folder_ / name;
    std::lock_guard writeLock(writeMutex_);
    struct stat st {};
    // lstat looks at the entry itself, so a link whose target is gone still counts as stored.
    if (::lstat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return unexpected(Error{"MISSING", "Pod názvem „" + name + "“ není nic uloženo."});
    if (auto aside = tarn::setAside(file)) {
        storeLog().error("Uložená data ", name, " odložena jako ", aside->string());
        return aside->filename().string();
    }
    storeLog().error("Uložená data ", name, " nejdou odložit (", file.string(), ")");
    std::lock_guard lock(mutex_);
    documents_[name].refused = true;
    return unexpected(refusedName(name));
}

// The caller holds mutex_. A failed text stays held with generation equal to tried; without the
// second test the writer would retry it in an endless loop.
bool DocumentStore::pendingLocked() const {
    for (const auto& [name, d] : documents_)
        if (d.held && d.generation > d.tried) return true;
    return false;
}

void DocumentStore::writerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || pendingLocked(); });
        // The predicate ignores new texts, so they do not restart the delay: with 0.2 s, texts at
        // 0, 0.05 and 0.1 s share the write at about 0.2 s.
        if (stopping_) return; // the destructor writes what is left
        // A burst of changes settles into one write.
        wake_.wait_for(lock, std::chrono::duration<double>(writeDelay_), [this] { return stopping_; });
        if (stopping_) return;
        lock.unlock();
        writePending(false);
        lock.lock();
    }
}

void DocumentStore::flush() { writePending(false); }

void DocumentStore::writePending(bool retryFailed) {
    std::lock_guard writeLock(writeMutex_);
    struct Job {
        std::string name, text;
        std::uint64_t generation;
        std::vector<Written> waiting;
    };
    std::vector<Job> jobs;
    bool folderReady;
    {
        std::lock_guard lock(mutex_);
        for (auto& [name, d] : documents_) {
            if (!d.held || (d.generation <= d.tried && !retryFailed)) continue;
            // Marked before the write, so a text that arrives during it has a higher generation
            // and stays pending.
            d.tried = d.generation;
            // The text is copied so that read() can still answer it and a failed write loses
            // nothing.
            jobs.push_back({name, d.text, d.generation, std::move(d.waiting)});
            d.waiting.clear();
        }
        folderReady = folderReady_;
    }
    if (jobs.empty()) return;
    Result<void> folder;
    if (!folderReady) {
        folder = ensurePrivateDirectory(folder_);
        std::lock_guard lock(mutex_);
        folderReady_ = folder.has_value();
    }
    for (Job& job : jobs) {
        Result<void> r = folder ? writeFileAtomically(folder_ / job.name, job.text) : folder;
        {
            std::lock_guard lock(mutex_);
            Document& d = documents_[job.name];
            if (r) ++writes_;
            // If generation 4 arrives while 3 is being written, the document stays held and the
            // next round writes 4.
            if (r && d.generation == job.generation) {
                d.held = false;
                std::string().swap(d.text);
            }
        }
        // The reason, with its path, is for the log; the caller hears what it can act on.
        if (!r) storeLog().error("Uložená data ", job.name, " se nezapsala: ", r.error().message);
        const Result<void> answer =
            r ? r
              : Result<void>(unexpected(Error{"WRITE", "Zápis na disk se nepovedl; podrobnosti jsou v záznamu "
                                                       "aplikace. Zkusí se znovu při další změně."}));
        // mutex_ is free here but writeMutex_ is not: a callback may call write(), but must not
        // call flush() or setAside().
        for (const Written& w : job.waiting) w(answer);
    }
}

std::uint64_t DocumentStore::writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

} // namespace tarn
