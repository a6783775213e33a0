/*
 * Offers the updater to JavaScript: downloadAndInstall fetches an archive and its signature on a
 * worker thread, passes them to installUpdate and then asks the program to quit so that the swap
 * can go on. Each call makes an UpdaterRun; a later call cancels a run that is still downloading
 * and waits for it on its own worker, but is refused once installing has begun. The worker and the
 * queued callbacks work on a shared State, whose module pointer is cleared when the module is
 * destroyed. The outcome of an earlier update is read once and published as a constant.
 */
#include "services/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <climits>
#include <mutex>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "core/system_error_text.h"
#include "core/transfer_error_text.h"

namespace tarn::services {

namespace {

const Logger& updaterLog() {
    static const Logger log("cz.tarn.app", "TarnUpdater");
    return log;
}

// Ample for the signature, as a DER-encoded ECDSA P-256 signature takes at most 72 bytes; it keeps
// a wrong answer from filling memory.
constexpr std::size_t kUpdaterMaxSignatureBytes = 4096;
constexpr const char* kUpdaterUrlMessage = "Neplatná URL aktualizace";
constexpr const char* kUpdaterTooSlowMessage = "Stahování aktualizace nestihlo časový limit";
constexpr const char* kUpdaterBusyMessage = "Aktualizace už probíhá";

// Leftovers of our own older than this are swept when the module starts; a
// swap script still at work touches its folder within seconds.
constexpr auto kUpdaterStaleAge = std::chrono::minutes(10);

// The context of one curl transfer, handed to both callbacks as their user pointer. It has one
// destination, memory when set and fd otherwise, and owns neither; they and the flags it points to
// must outlive the transfer.
struct UpdaterTransfer {
    int fd = -1;                   // the archive file, or
    std::string* memory = nullptr; // the signature in memory
    std::uint64_t written = 0;
    std::uint64_t cap = 0;
    // Set by the write callback, because curl itself reports only that writing failed, not that
    // the cap was the reason.
    bool tooLarge = false;
    bool writeFailed = false;
    const std::atomic<bool>* abort = nullptr;     // the program is quitting
    const std::atomic<bool>* cancelled = nullptr; // a later call took over
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::function<void(double)> progress;
    // Starts below zero so that the first fraction, even 0, is reported.
    double lastFraction = -1;
    CURL* handle = nullptr;
};

// Receives the body piece by piece. Returning fewer bytes than were offered makes curl end the
// transfer with an error.
size_t updaterWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<UpdaterTransfer*>(user);
    const size_t n = size * count;
    // The body of an error answer is not kept: only an archive is written.
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    // Claiming the bytes as taken lets the transfer finish normally, so updaterFetch can report
    // the server's status instead of a write error.
    if (status != 200) return n;
    // Tested before anything is stored: with a cap of 4096 and 4000 bytes written, a piece of 200
    // is refused whole.
    if (t->written + n > t->cap) {
        t->tooLarge = true;
        return 0;
    }
    if (t->memory) {
        t->memory->append(data, n);
    } else {
        // write may take only a part of the data, so the rest is offered again until the piece is
        // complete.
        for (size_t done = 0; done < n;) {
            const ssize_t w = ::write(t->fd, data + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                t->writeFailed = true;
                return 0;
            }
            done += static_cast<size_t>(w);
        }
    }
    t->written += n;
    return n;
}

int updaterProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<UpdaterTransfer*>(user);
    // curl calls this also while no data arrives, so a stalled transfer notices a cancellation
    // too. A result other than zero aborts it.
    if ((t->abort && t->abort->load()) || (t->cancelled && t->cancelled->load())) return 1;
    // The total is zero while the length is unknown; there is then nothing to divide by and no
    // progress is sent.
    if (t->progress && total > 0) {
        const double fraction = static_cast<double>(now) / static_cast<double>(total);
        // Steps of a tenth of a percent keep a long download to about a thousand events. The
        // second condition lets the final 1 through even when the last step is smaller.
        if (fraction - t->lastFraction >= 0.001 || (fraction >= 1 && t->lastFraction < 1)) {
            t->lastFraction = fraction;
            t->progress(fraction);
        }
    }
    return 0;
}

// One GET of an update URL; E_DOWNLOAD with the transfer's error or the status.
Result<void> updaterFetch(const std::string& url, UpdaterTransfer& t) {
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return unexpected(Error{"E_DOWNLOAD", "Stahování nelze spustit"});
    CURL* c = curl.get();
    // updaterWrite asks this handle for the response status, so it must be set before the transfer
    // starts.
    t.handle = c;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - std::chrono::steady_clock::now());
    // This must return here, because curl takes a timeout of 0 to mean no limit at all.
    if (left.count() <= 0) return unexpected(Error{"E_DOWNLOAD", kUpdaterTooSlowMessage});
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // The URL rule is checked before; redirects may only lead to https.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Even a download begun over http on the local machine may be redirected to https only.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // The transfer runs on a worker thread, where curl must not use signals for its timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // Together with the next option: less than 1 byte per second for 60 seconds ends the transfer,
    // usually long before the deadline.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    // The whole download has one deadline: a server that trickles is cut off at it.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<long long>(left.count(), LONG_MAX)));
    // A length announced past the cap is refused before any byte of the body.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.cap));
    // The cap set above works only for a length the server announces; a body without one is
    // stopped by the count in this callback.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, updaterWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress is off by default, and without this line the callback that notices cancellation
    // would not be called.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, updaterProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    const CURLcode rc = curl_easy_perform(c);
    // Asked first, because the callback's refusal also arrives as a plain write error from curl.
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return unexpected(Error{"E_DOWNLOAD", "Aktualizace je příliš velká"});
    if (rc != CURLE_OK) {
        updaterLog().notice("Stahování aktualizace: ", curl_easy_strerror(rc));
        // curl's own clock may end the transfer a moment before ours reaches the deadline.
        if (rc == CURLE_OPERATION_TIMEDOUT &&
            std::chrono::steady_clock::now() + std::chrono::milliseconds(200) >= t.deadline)
            return unexpected(Error{"E_DOWNLOAD", kUpdaterTooSlowMessage});
        return unexpected(Error{"E_DOWNLOAD", transferErrorText(rc)});
    }
    // This is the status of the last answer, after any redirects. Only 200 will do, as
    // updaterWrite drops the body of every other one.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return unexpected(Error{"E_DOWNLOAD", "Server vrátil " + std::to_string(status)});
    return {};
}

// What the swap script left for this start, read once per process.
const std::optional<UpdateStatus>& updaterLastStatus(const std::filesystem::path& file) {
    // Reading deletes the file, so a second module in the same process could not read it again; it
    // gets the remembered value. The path of the first call decides, and later ones are ignored.
    static std::once_flag once;
    static std::optional<UpdateStatus> status;
    std::call_once(once, [&] {
        status = takeUpdateStatus(file);
        if (status && !status->ok) updaterLog().error("Aktualizace se nepovedla: ", status->message);
    });
    return status;
}

// Archives and work folders of ours ("tarn-update-…") that no run is using any more.
void updaterSweepStale(const std::filesystem::path& temporary) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    // The error_code forms do not throw: a folder that cannot be opened or read on simply ends the
    // sweep.
    for (auto it = fs::directory_iterator(temporary, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // The final dash matters: "tarn-update-" matches archives and work folders, while the
        // script's log, "tarn-update.log", does not match and stays.
        if (!it->path().filename().string().starts_with("tarn-update-")) continue;
        std::error_code entryEc;
        const auto status = it->symlink_status(entryEc);
        const auto written = fs::last_write_time(it->path(), entryEc);
        // Symbolic links are left alone. An entry last written 5 minutes ago stays, since a run
        // may still need it; one of 11 minutes is removed.
        if (entryEc || fs::is_symlink(status) || now - written < kUpdaterStaleAge) continue;
        fs::remove_all(it->path(), entryEc);
        if (!entryEc) updaterLog().info("Odstraněn zbytek dřívější aktualizace: ", it->path().filename().string());
    }
}

void updaterDefaultQuit() {
    // This only asks the event loop to end, so the thread below is there in case it does not. The
    // swap script waits for this process and gives up if it stays too long.
    QCoreApplication::quit();
    // Pending writes get their time; a program that does not end is ended.
    std::thread([] {
        // Detached, so nobody waits for it: when the program ends in time, the thread ends with
        // it.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        ::_exit(0);
    }).detach();
}

} // namespace

const std::vector<std::uint8_t>& builtInPublisherKey() {
    static const std::vector<std::uint8_t> key{
        0x04, 0x0f, 0x43, 0x14, 0xa5, 0x23, 0x2c, 0x5b, 0x8e, 0x24, 0x0b, 0xe3, 0x64, 0x12, 0xfe, 0x0e, 0xda,
        0x4c, 0x9e, 0x7c, 0xc4, 0x93, 0x3a, 0x36, 0x74, 0xde, 0x02, 0x03, 0x44, 0x2b, 0x04, 0xe5, 0x49, 0x85,
        0xdf, 0x3d, 0x9d, 0x22, 0x02, 0x1c, 0xe6, 0x5b, 0x67, 0x32, 0x70, 0x42, 0x7a, 0xe0, 0x8d, 0xdd, 0xa1,
        0xe1, 0x91, 0x56, 0x71, 0xba, 0xd5, 0x4b, 0x3f, 0x5d, 0x5a, 0x23, 0x74, 0x21, 0xc3};
    return key;
}

// The host is compared whole, so a name that merely begins with "localhost" does not pass over
// http. Text that strict parsing rejects is refused before its scheme is looked at.
bool updateUrlAllowed(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid()) return false;
    if (url.scheme() == "https") return true;
    return url.scheme() == "http" && (url.host() == "127.0.0.1" || url.host() == "localhost");
}

// One call's run: its download may be ended by a later call until it starts installing.
struct UpdaterRun {
    // Atomic because the progress callback reads it during the transfer without taking the mutex.
    std::atomic<bool> cancelled{false};
    bool installing = false; // under State::mutex
};

// Held by shared_ptr, so the worker and callbacks still queued on the main thread can use it after
// the module is gone.
struct TarnUpdaterModule::State {
    std::mutex mutex;
    TarnUpdaterModule* module = nullptr; // cleared when the module goes
    std::shared_ptr<UpdaterRun> current; // the run of the last call, until it ends
    std::atomic<bool> abort{false};
    std::thread worker;
    TaskHandle pendingQuit; // main thread; cancelled when the module goes

    // The mutex is held during sendEvent, so the destructor cannot clear the pointer and go on
    // while an event is being sent. The mutex is not recursive: sendEvent must not lead back to
    // code that locks it.
    void send(const std::string& event, const Json& payload) {
        std::lock_guard lock(mutex);
        if (module) module->sendEvent(event, payload);
    }
};

TarnUpdaterModule::TarnUpdaterModule(UpdaterOptions options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {
    state_->module = this;
    // Filled in here, so the rest of the module can rely on a path and a quit function being
    // present.
    if (options_.statusFile.empty()) options_.statusFile = AppPaths::data() / "update-status";
    if (!options_.quit) options_.quit = updaterDefaultQuit;
    if (!options_.temporary.empty()) {
        updaterSweepStale(options_.temporary);
    } else if (auto tmp = AppPaths::temporary()) {
        updaterSweepStale(*tmp);
    }
}

// The order matters. Clearing the pointer stops further events, and the lock is released before
// the join because the worker needs it to finish. The abort flag ends a running transfer; an
// installation already begun runs to its end. The delayed quit is cancelled last, when no worker
// is left.
TarnUpdaterModule::~TarnUpdaterModule() {
    {
        std::lock_guard lock(state_->mutex);
        state_->module = nullptr;
    }
    state_->abort = true;
    if (state_->worker.joinable()) state_->worker.join();
    state_->pendingQuit.cancel();
}

// Raised before the destructor runs, so a download can already be ending by the time it is joined.
void TarnUpdaterModule::willTearDown() { state_->abort = true; }

host::ModuleDefinition TarnUpdaterModule::definition() {
    using host::ArgType;
    // Stays null when no earlier update left a status, and JavaScript sees that as lastUpdate.
    Json last;
    if (const auto& status = updaterLastStatus(options_.statusFile)) {
        last = Json{{"ok", status->ok}, {"message", status->message}};
    }
    return host::ModuleDefinition("TarnUpdater")
        .constant("available", true)
        .constant("version", options_.version)
        .constant("build", options_.build)
        .constant("lastUpdate", last)
        .events({"onProgress", "onCheckRequested"})
        .onStartObserving([this] {
            // The callback holds State weakly, so a notification that arrives after the module has
            // gone does nothing.
            checkObserver_ = NotificationCenter::defaultCenter().addObserver(
                "cz.tarn.checkForUpdates", Delivery::MainQueue,
                [state = std::weak_ptr<State>(state_)](const Notification&) {
                    if (auto s = state.lock()) s->send("onCheckRequested", Json::object());
                });
        })
        .onStopObserving([this] { checkObserver_.reset(); })
        .asyncFunction(
            "downloadAndInstall", {host::arg(ArgType::String), host::arg(ArgType::String)},
            [this](const host::Args& a, host::Promise p) {
                const std::string url = a.string(0);
                // Refused before the lock is taken, so a bad address does not cancel a download in
                // progress.
                if (!updateUrlAllowed(url)) return p.reject("E_URL", kUpdaterUrlMessage);
                // One installation at a time: two would race for the same files. A later call ends
                // a run still downloading (a stalled server holds nothing up), never one installing.
                auto run = std::make_shared<UpdaterRun>();
                std::thread previous;
                bool installing = false;
                {
                    // Looking at the old run and replacing it happen under one lock. The worker
                    // sets installing under the same lock, so a run is either cancelled in time or
                    // seen as installing, never both.
                    std::lock_guard lock(state_->mutex);
                    installing = state_->current && state_->current->installing;
                    if (!installing) {
                        if (state_->current) state_->current->cancelled = true;
                        state_->current = run;
                        // The old thread is handed to the new worker to join; joining it here
                        // would block the caller until the cancelled transfer had ended.
                        previous = std::move(state_->worker);
                    }
                }
                if (installing) return p.reject("E_DOWNLOAD", kUpdaterBusyMessage);
                InstallRequest request;
                request.expectedSha256 = a.string(1);
                request.publisherKey = options_.publisherKey;
                request.statusFile = options_.statusFile;
                // By default the script waits for this very process.
                request.waitForPid = options_.waitForPid ? options_.waitForPid : ::getpid();
                request.waitSeconds = options_.waitSeconds;
                request.limits = options_.limits;
                request.prefix = options_.prefix;
                request.temporary = options_.temporary;
                // Assigning to a thread that is still joinable would end the program; the move
                // above has left this one empty. The options are copied in, so the worker does not
                // read the module's members.
                state_->worker = std::thread([state = state_, run, previous = std::move(previous), url,
                                              request = std::move(request), p, maxBytes = options_.maxDownloadBytes,
                                              seconds = options_.downloadSeconds, quit = options_.quit]() mutable {
                    // The run it ended has cleaned up after itself first.
                    if (previous.joinable()) previous.join();
                    // The clock starts after the wait for the previous run, so its ending does not
                    // use up this run's time. The signature and the archive share this one
                    // deadline.
                    const auto deadline = std::chrono::steady_clock::now() +
                                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(seconds));
                    std::filesystem::path written; // the archive, once created
                    auto result = [&]() -> Result<void> {
                        // Settled before any transfer, so a program that does not run from an
                        // install fails without downloading anything.
                        if (request.prefix.empty()) {
                            auto prefix = runningInstallPrefix();
                            if (!prefix) return unexpected(prefix.error());
                            request.prefix = *prefix;
                        }
                        if (request.temporary.empty()) {
                            auto tmp = AppPaths::temporary(); // the user's own 0700 folder
                            if (!tmp) return unexpected(Error{"E_DOWNLOAD", tmp.error().message});
                            request.temporary = *tmp;
                        }
                        // The detached signature first: it is small, and without it nothing is worth fetching.
                        QUrl sigUrl(QString::fromStdString(url));
                        // The suffix goes on the path, not on the end of the text, so a query
                        // stays in place: "/tarn.zip?v=2" becomes "/tarn.zip.sig?v=2".
                        sigUrl.setPath(sigUrl.path() + ".sig");
                        std::string signature;
                        UpdaterTransfer sig;
                        sig.memory = &signature;
                        sig.cap = kUpdaterMaxSignatureBytes;
                        sig.abort = &state->abort;
                        sig.cancelled = &run->cancelled;
                        sig.deadline = deadline;
                        if (auto got = updaterFetch(sigUrl.toString().toStdString(), sig); !got) {
                            return unexpected(got.error());
                        }
                        request.signature.assign(signature.begin(), signature.end());
                        // The name begins with the prefix updaterSweepStale looks for, so an
                        // archive left by a crash is removed at a later start.
                        request.archive =
                            request.temporary /
                            ("tarn-update-" +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".zip");
                        // O_EXCL makes the call fail if the name exists, so no file or link
                        // already there is written through; 0600 keeps the archive to the user.
                        FileDescriptor fd(
                            ::open(request.archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                        if (!fd) {
                            return unexpected(systemError("E_DOWNLOAD", "Soubor pro aktualizaci nelze vytvořit",
                                                          request.archive, errno, updaterLog()));
                        }
                        // Set only after the file was created, so the cleanup below cannot remove
                        // a file this run did not make.
                        written = request.archive;
                        UpdaterTransfer body;
                        body.fd = fd.get();
                        body.cap = maxBytes;
                        body.abort = &state->abort;
                        body.cancelled = &run->cancelled;
                        body.deadline = deadline;
                        // Sent from the worker thread; State drops the event if the module has
                        // gone.
                        body.progress = [&state](double f) { state->send("onProgress", Json{{"fraction", f}}); };
                        if (auto got = updaterFetch(url, body); !got) return unexpected(got.error());
                        if (body.writeFailed || ::fsync(fd.get()) != 0) {
                            return unexpected(Error{"E_DOWNLOAD", "Zápis staženého souboru selhal"});
                        }
                        // Closed before installUpdate, which opens the archive again by its path.
                        fd.reset();
                        {
                            // The last point at which the run can be stopped. From here on a later
                            // call is turned away as busy instead of cancelling it.
                            std::lock_guard lock(state->mutex);
                            if (state->abort || run->cancelled)
                                return unexpected(Error{"E_DOWNLOAD", "Stahování bylo přerušeno"});
                            run->installing = true;
                        }
                        return installUpdate(request);
                    }();
                    // What a failed run wrote goes before it answers; an installed one leaves its files to the script.
                    if (!result && !written.empty()) {
                        std::error_code ec;
                        std::filesystem::remove(written, ec);
                    }
                    {
                        std::lock_guard lock(state->mutex);
                        // A later call may have put its own run here, and that one must stay. This
                        // happens before the promise is answered, so a caller that retries at once
                        // does not meet this finished run as busy.
                        if (state->current == run) state->current.reset();
                    }
                    if (!result) {
                        updaterLog().error("Aktualizace selhala: ", result.error().message);
                        return p.reject(result.error());
                    }
                    p.resolve();
                    // Through the main queue: the JavaScript layer hears the answer first.
                    onMain([weak = std::weak_ptr<State>(state), quit] {
                        // Kept in State so that the destructor can cancel it during the half
                        // second; if State is already gone, no quit is scheduled.
                        if (auto s = weak.lock()) s->pendingQuit = afterOnMain(0.5, quit);
                    });
                });
            });
}

} // namespace tarn::services
