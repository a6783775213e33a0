#pragma once
// Named text documents, one file each in a folder of their own: the host's
// storage for what the JavaScript bundle keeps across runs. Safe to use from
// any thread.
//
// A caller hands over the newest text and goes on: a writer thread (started
// by the first write) writes it atomically a short delay after it came, so a
// burst of changes ends in one write, and the destructor writes what is
// still pending. Reading a name with a text pending answers that text.
//
// A file that is there but cannot be read (out of reach, not a regular file,
// over kMaxBytes, not UTF-8) is never written over: it is moved aside under a
// name of its own ("<name>.damaged-<time>[-n]") and the read answers
// "DAMAGED" with that name; when even that fails, the read answers
// "UNREADABLE" and every write to that name is refused for the rest of the run.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/expected.h"

namespace tarn {

class DocumentStore {
public:
    static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;
    static constexpr std::size_t kMaxNameLength = 64;
    static constexpr double kWriteDelay = 1.0;
    // How the write of a text (or of a later one of the same name) went; on the writer's thread.
    using Written = std::function<void(const Result<void>&)>;

    explicit DocumentStore(std::filesystem::path folder, double writeDelaySeconds = kWriteDelay);
    ~DocumentStore();
    DocumentStore(const DocumentStore&) = delete;
    DocumentStore& operator=(const DocumentStore&) = delete;

    // One store per folder in the process while anyone holds it, so two
    // hosts never write the same file from two places.
    static std::shared_ptr<DocumentStore> forFolder(const std::filesystem::path& folder);

    // Letters a-z and A-Z, digits, "-" and "_"; at most kMaxNameLength. A
    // name can neither leave the folder nor meet a temporary or damaged copy.
    static bool isValidName(std::string_view name);

    // The text, none when nothing is stored under the name.
    Result<std::optional<std::string>> read(const std::string& name);
    // Keeps the text to be written; refused for a bad name, a text over
    // kMaxBytes or a name whose file could not be read or set aside.
    Result<void> write(const std::string& name, std::string text, Written done = {});
    // Moves the stored file aside (its owner could not use what it holds),
    // answering the new file's name.
    Result<std::string> setAside(const std::string& name);

    // Writes what is pending now, on the calling thread.
    void flush();
    // Files written so far.
    std::uint64_t writeCount() const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    struct Document {
        std::string text;             // while newer than the file
        bool held = false;            // `text` is not in the file yet
        std::uint64_t generation = 0; // of the last text handed over
        std::uint64_t tried = 0;      // the last generation written, or tried and failed
        bool refused = false;         // its file could not be read nor set aside
        std::vector<Written> waiting;
    };
    bool pendingLocked() const;
    // retryFailed: also texts whose last write failed (the last chance, at the end).
    void writePending(bool retryFailed);
    void writerLoop();
    Result<std::optional<std::string>> readFromDisk(const std::string& name);

    std::filesystem::path folder_;
    const double writeDelay_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, Document> documents_;
    std::uint64_t generation_ = 0; // of any document
    std::uint64_t writes_ = 0;
    bool stopping_ = false;
    bool folderReady_ = false;
    std::mutex writeMutex_; // one round of file writes at a time
    std::thread writer_;
};

} // namespace tarn
