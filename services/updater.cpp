#include "services/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <cstring>
#include <mutex>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "core/logger.h"
#include "core/scheduler.h"

namespace tarn::services {

namespace {

const Logger& updaterLog() {
    static const Logger log("cz.tarn.app", "TarnUpdater");
    return log;
}

constexpr std::size_t kUpdaterMaxSignatureBytes = 4096;
constexpr const char* kUpdaterUrlMessage = "Neplatná URL aktualizace";

struct UpdaterTransfer {
    int fd = -1;                   // the archive file, or
    std::string* memory = nullptr; // the signature in memory
    std::uint64_t written = 0;
    std::uint64_t cap = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    const std::atomic<bool>* abort = nullptr;
    std::function<void(double)> progress;
    double lastFraction = -1;
};

size_t updaterWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<UpdaterTransfer*>(user);
    const size_t n = size * count;
    if (t->written + n > t->cap) {
        t->tooLarge = true;
        return 0;
    }
    if (t->memory) {
        t->memory->append(data, n);
    } else {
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
    if (t->abort && t->abort->load()) return 1;
    if (t->progress && total > 0) {
        const double fraction = static_cast<double>(now) / static_cast<double>(total);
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
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // The URL rule is checked before; redirects may only lead to https.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, updaterWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, updaterProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    const CURLcode rc = curl_easy_perform(c);
    if (t.tooLarge) return unexpected(Error{"E_DOWNLOAD", "Aktualizace je příliš velká"});
    if (rc != CURLE_OK) return unexpected(Error{"E_DOWNLOAD", curl_easy_strerror(rc)});
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return unexpected(Error{"E_DOWNLOAD", "Server vrátil " + std::to_string(status)});
    return {};
}

// What the swap script left for this start, read once per process.
const std::optional<UpdateStatus>& updaterLastStatus(const std::filesystem::path& file) {
    static std::once_flag once;
    static std::optional<UpdateStatus> status;
    std::call_once(once, [&] {
        status = takeUpdateStatus(file);
        if (status && !status->ok) updaterLog().error("Aktualizace se nepovedla: ", status->message);
    });
    return status;
}

void updaterDefaultQuit() {
    QCoreApplication::quit();
    // Pending writes get their time; a program that does not end is ended.
    std::thread([] {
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

bool updateUrlAllowed(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid()) return false;
    if (url.scheme() == "https") return true;
    return url.scheme() == "http" && (url.host() == "127.0.0.1" || url.host() == "localhost");
}

struct TarnUpdaterModule::State {
    std::mutex mutex;
    TarnUpdaterModule* module = nullptr; // cleared when the module goes
    std::atomic<bool> busy{false};
    std::atomic<bool> abort{false};
    std::thread worker;
    TaskHandle pendingQuit; // main thread; cancelled when the module goes

    void send(const std::string& event, const Json& payload) {
        std::lock_guard lock(mutex);
        if (module) module->sendEvent(event, payload);
    }
};

TarnUpdaterModule::TarnUpdaterModule(UpdaterOptions options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {
    state_->module = this;
    if (options_.statusFile.empty()) options_.statusFile = AppPaths::data() / "update-status";
    if (!options_.quit) options_.quit = updaterDefaultQuit;
}

TarnUpdaterModule::~TarnUpdaterModule() {
    {
        std::lock_guard lock(state_->mutex);
        state_->module = nullptr;
    }
    state_->abort = true;
    if (state_->worker.joinable()) state_->worker.join();
    state_->pendingQuit.cancel();
}

void TarnUpdaterModule::willTearDown() { state_->abort = true; }

host::ModuleDefinition TarnUpdaterModule::definition() {
    using host::ArgType;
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
                if (!updateUrlAllowed(url)) return p.reject("E_URL", kUpdaterUrlMessage);
                // One installation at a time: two would race for the same files.
                if (state_->busy.exchange(true)) return p.reject("E_DOWNLOAD", "Aktualizace už probíhá");
                if (state_->worker.joinable()) state_->worker.join();
                InstallRequest request;
                request.expectedSha256 = a.string(1);
                request.publisherKey = options_.publisherKey;
                request.statusFile = options_.statusFile;
                request.waitForPid = options_.waitForPid ? options_.waitForPid : ::getpid();
                request.waitSeconds = options_.waitSeconds;
                request.limits = options_.limits;
                request.prefix = options_.prefix;
                request.temporary = options_.temporary;
                state_->worker = std::thread([state = state_, url, request = std::move(request), p,
                                              maxBytes = options_.maxDownloadBytes, quit = options_.quit]() mutable {
                    auto result = [&]() -> Result<void> {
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
                        sigUrl.setPath(sigUrl.path() + ".sig");
                        std::string signature;
                        UpdaterTransfer sig;
                        sig.memory = &signature;
                        sig.cap = kUpdaterMaxSignatureBytes;
                        sig.abort = &state->abort;
                        if (auto got = updaterFetch(sigUrl.toString().toStdString(), sig); !got) {
                            return unexpected(got.error());
                        }
                        request.signature.assign(signature.begin(), signature.end());
                        request.archive =
                            request.temporary /
                            ("tarn-update-" +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".zip");
                        FileDescriptor fd(
                            ::open(request.archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                        if (!fd) return unexpected(Error{"E_DOWNLOAD", std::strerror(errno)});
                        UpdaterTransfer body;
                        body.fd = fd.get();
                        body.cap = maxBytes;
                        body.abort = &state->abort;
                        body.progress = [&state](double f) { state->send("onProgress", Json{{"fraction", f}}); };
                        if (auto got = updaterFetch(url, body); !got) return unexpected(got.error());
                        if (body.writeFailed || ::fsync(fd.get()) != 0) {
                            return unexpected(Error{"E_DOWNLOAD", "Zápis staženého souboru selhal"});
                        }
                        fd.reset();
                        if (state->abort) return unexpected(Error{"E_DOWNLOAD", "Stahování bylo přerušeno"});
                        return installUpdate(request);
                    }();
                    state->busy = false;
                    if (!result) {
                        updaterLog().error("Aktualizace selhala: ", result.error().message);
                        return p.reject(result.error());
                    }
                    p.resolve();
                    // Through the main queue: the JavaScript layer hears the answer first.
                    onMain([weak = std::weak_ptr<State>(state), quit] {
                        if (auto s = weak.lock()) s->pendingQuit = afterOnMain(0.5, quit);
                    });
                });
            });
}

} // namespace tarn::services
