/*
 * Provides discovery among one user's programs on one machine, and a way to join several discovery
 * backends into one. A published service is a small JSON file in a private folder, and a lock held
 * on that file shows that its publisher still lives. A watcher thread rescans the folder on
 * changes, wake-ups and a timer, and posts each browser its set only when it differs from the
 * last. The combining part passes requests to every backend, merges their result sets by name and
 * reports failure only when all have failed. The system-wide instance joins the file backend with
 * Avahi.
 */
#include "net/mdns_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/json_fields.h"
#include "core/logger.h"
#include "net/mdns_avahi.h"
#include "security/crypto.h"

namespace tarn::net {

namespace fs = std::filesystem;

namespace {

const Logger& machineLog() {
    static const Logger log("cz.tarn.app", "mdns");
    return log;
}

constexpr const char* kServiceSuffix = ".svc";
// Kept on both sides: publish refuses a longer record, and scan passes over a longer file.
constexpr std::size_t kMaxServiceFile = 4096;
constexpr int kRescanMs = 2000; // also finds services whose publisher ended without a word

// Two lowercase digits per byte, high half first: 0x3c gives 3 and 12, so "3c".
std::string machineHex(const security::Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The folder as we made it: ours, a real folder, closed to others.
bool machineFolderIsOurs(const fs::path& folder) {
    // Only the last part of the path is created. A folder that already exists is fine as long as
    // it passes the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat judges a symbolic link itself and not its target, so a link fails S_ISDIR. Any
    // permission for group or others also refuses the folder: 0755 & 077 is 055, while 0700 gives
    // 0. Its mode is checked, never changed.
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// One result set's identity, to tell browsers only of changes.
std::string machineSignature(const std::vector<MdnsResult>& results) {
    // Order counts here: the same services listed differently would look like a change, which is
    // why scan sorts them.
    std::string out;
    for (const auto& r : results) {
        out += r.name + '\n' + r.type + '\n' + r.domain + '\n';
        if (r.txt)
            for (const auto& [k, v] : *r.txt) out += k + '=' + v + '\n';
        for (const auto& a : r.addresses) out += a.host() + ':' + std::to_string(a.port()) + '\n';
        out += '\0';
    }
    return out;
}

struct MachineService {
    std::string name, type, domain;
    std::uint16_t port = 0;
    std::optional<TxtRecord> txt;
};

// Reads back what publish writes. A missing or mistyped name, type, domain or port rejects the
// whole service, while TXT values that are not strings are only left out.
std::optional<MachineService> machineParse(const std::string& text) {
    auto parsed = json::parseJson(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& j = *parsed;
    MachineService s;
    const std::pair<const char*, std::string*> texts[] = {{"name", &s.name}, {"type", &s.type}, {"domain", &s.domain}};
    for (const auto& [key, field] : texts) {
        if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
        *field = j[key].get<std::string>();
    }
    if (!j.contains("port") || !j["port"].is_number_integer()) return std::nullopt;
    const auto port = j["port"].get<std::int64_t>();
    // Checked while still 64 bits wide: 70000 cut down to 16 bits would pass for port 4464.
    if (port < 1 || port > 65535) return std::nullopt;
    s.port = static_cast<std::uint16_t>(port);
    std::vector<std::string> strings;
    if (j.contains("txt") && j["txt"].is_object())
        for (const auto& [k, v] : j["txt"].items())
            if (v.is_string()) strings.push_back(k + "=" + v.get<std::string>());
    s.txt = parseTxtRecord(strings);
    return s;
}

} // namespace

// Shared by MachineMdns and its handles. The mutex guards `browsers`, `nextId` and `stopping`,
// which the watcher thread uses as well; the folder and the descriptors are set before that thread
// starts.
struct MachineMdns::Core {
    struct Browser {
        std::string type;
        // Posted to from the watcher thread, so the queue has to outlive the browsing.
        TaskQueue* queue = nullptr;
        std::shared_ptr<ResultsFn> onResults;
        // Unset until the first delivery. An empty set has the empty signature, which still
        // differs from unset, so a new browser is told even when there is nothing to find.
        std::optional<std::string> delivered; // signature of the last set handed over
    };

    fs::path folder;
    bool usable = false;
    int inotifyFd = -1;
    int wakeFd = -1;
    std::thread watcher;
    std::mutex mutex;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, Browser> browsers;
    bool stopping = false;

    // The descriptors close only with the last handle, not in stop(), because a service handle may
    // outlive MachineMdns and still calls wake().
    ~Core() {
        for (int fd : {inotifyFd, wakeFd})
            if (fd >= 0) ::close(fd);
    }

    // The eventfd adds up what is written, so several wakes before the watcher gets to it cost a
    // single scan.
    void wake() const {
        const std::uint64_t one = 1;
        if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
    }

    // Either descriptor missing makes the backend unusable, and no thread is started. The watch's
    // own result is ignored, as the timed rescan finds changes without it. Among the events, a
    // rename into the folder signals a new service and a deletion signals a withdrawn one.
    void start() {
        inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (inotifyFd < 0 || wakeFd < 0) {
            usable = false;
            return;
        }
        (void)::inotify_add_watch(inotifyFd, folder.c_str(),
                                  IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE);
        watcher = std::thread([this] { run(); });
    }

    // The flag is set before the wake, so the watcher sees it on its next pass. The mutex has to
    // be free again before the join, since the watcher takes it to read the flag. Without a
    // started thread there is nothing to join.
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake();
        if (watcher.joinable()) watcher.join();
    }

    void run() {
        for (;;) {
            pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            (void)::poll(fds, 2, kRescanMs);
            char drain[4096];
            // Events only say that something changed; their content is thrown away. Draining comes
            // before the scan, so a change made during the scan ends the next poll at once and is
            // not lost.
            while (::read(inotifyFd, drain, sizeof drain) > 0) {}
            std::uint64_t count = 0;
            (void)!::read(wakeFd, &count, sizeof count);
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                // With no one browsing the folder is not read, and files left behind stay until
                // someone browses.
                if (browsers.empty()) continue;
            }
            // Runs without the mutex: scan works on files, and deliver locks for itself.
            deliver(scan());
        }
    }

    // The services standing now; files left by ended publishers are removed.
    std::vector<MachineService> scan() const {
        std::vector<MachineService> out;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string file = it->path().filename().string();
            // Names starting with a dot are records publish is still writing.
            if (file.empty() || file[0] == '.' || !file.ends_with(kServiceSuffix)) continue;
            // O_NOFOLLOW refuses symbolic links, and O_NONBLOCK keeps a named pipe from holding up
            // the watcher in open.
            const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st {};
            // Whatever is not a regular file of ours within the size limit is neither read nor
            // removed.
            const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                               st.st_size <= static_cast<off_t>(kMaxServiceFile);
            // The publisher holds a shared lock for as long as its handle lives, so an exclusive
            // one is refused while the service stands. Getting it means that the kernel has
            // dropped the publisher's lock. Such locks belong to the open file and not to the
            // process, so this also works for services published by this very process.
            if (plain && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                ::unlink(it->path().c_str()); // nobody holds it: its publisher has ended
            } else if (plain) {
                std::string text(static_cast<std::size_t>(st.st_size), '\0');
                const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
                // A file that gave fewer bytes than its size is skipped this time; a later scan
                // tries again.
                if (n == static_cast<ssize_t>(text.size()))
                    if (auto service = machineParse(text)) out.push_back(std::move(*service));
            }
            ::close(fd);
        }
        // Directory order is arbitrary; sorting keeps the signatures steady from scan to scan.
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return out;
    }

    void deliver(const std::vector<MachineService>& services) {
        // Posts are gathered under the mutex and made after it is released, so no queue is entered
        // with the mutex held; destroying a browse handle needs that same mutex.
        std::vector<std::pair<TaskQueue*, std::function<void()>>> posts;
        {
            std::lock_guard lock(mutex);
            for (auto& [id, b] : browsers) {
                std::vector<MdnsResult> results;
                for (const auto& s : services) {
                    if (s.type != b.type) continue;
                    // The domain is the one the publisher gave. The address is loopback, since the
                    // publisher runs on this machine.
                    MdnsResult r{s.name, s.type, s.domain, s.txt, {}};
                    if (auto a = SocketAddress::parse("127.0.0.1", s.port)) r.addresses.push_back(*a);
                    results.push_back(std::move(r));
                }
                std::string signature = machineSignature(results);
                if (b.delivered == signature) continue;
                b.delivered = std::move(signature);
                // Once the handle has erased its browser, a set still waiting in the queue finds
                // no callback and is dropped.
                std::weak_ptr<ResultsFn> fn = b.onResults;
                posts.emplace_back(b.queue, [fn, results = std::move(results)] {
                    if (auto f = fn.lock(); f && *f) (*f)(results);
                });
            }
        }
        for (auto& [queue, post] : posts) queue->post(std::move(post));
    }
};

namespace {

class MachineBrowseHandle final : public MdnsHandle {
public:
    MachineBrowseHandle(std::shared_ptr<MachineMdns::Core> core, std::uint64_t id) : core_(std::move(core)), id_(id) {}
    // The lock keeps the entry from vanishing while deliver walks the map.
    ~MachineBrowseHandle() override {
        std::lock_guard lock(core_->mutex);
        core_->browsers.erase(id_);
    }

private:
    std::shared_ptr<MachineMdns::Core> core_;
    std::uint64_t id_;
};

// Holds the service file and its lock; withdrawing removes the file.
class MachineServiceHandle final : public MdnsHandle {
public:
    MachineServiceHandle(std::shared_ptr<MachineMdns::Core> core, fs::path file, int fd)
        : core_(std::move(core)), file_(std::move(file)), fd_(fd) {}
    ~MachineServiceHandle() override {
        ::unlink(file_.c_str());
        ::close(fd_);
        // Has this process's browsers look again without relying on the folder watch.
        core_->wake();
    }

private:
    std::shared_ptr<MachineMdns::Core> core_;
    fs::path file_;
    int fd_;
};

// What a failed publish returns: callers still get a handle, with nothing behind it to withdraw.
class MachineNoHandle final : public MdnsHandle {};

// The posted task owns the callback, unlike with result sets, so a state already posted is
// reported even if the handle is gone by then.
void machineReport(TaskQueue& queue, Mdns::StateFn onState, MdnsState state, std::string error) {
    if (!onState) return;
    queue.post([onState = std::move(onState), state, error = std::move(error)] { onState(state, error); });
}

} // namespace

MachineMdns::MachineMdns(fs::path folder) : core_(std::make_shared<Core>()) {
    core_->folder = std::move(folder);
    core_->usable = machineFolderIsOurs(core_->folder);
    // The object remains usable as such, but without a watcher: browse and publish then report a
    // failed state.
    if (!core_->usable) {
        machineLog().error("Ohlašování na tomto počítači: složku ", core_->folder.string(),
                           " nejde použít (není naše, je to odkaz, nebo do ní vidí jiní)");
        return;
    }
    core_->start();
}

// Ends the watcher only. Handles still out keep Core alive, and a service file stays until its own
// handle goes.
MachineMdns::~MachineMdns() { core_->stop(); }

// Programs find each other only if they arrive at the same folder. A runtime directory that is
// unset or not absolute is passed over for a folder in /tmp named after the user: for user 1000
// that is /tmp/tarn-mdns-1000.
fs::path MachineMdns::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return fs::path(runtime) / "tarn-mdns";
    return fs::path("/tmp") / ("tarn-mdns-" + std::to_string(::geteuid()));
}

bool MachineMdns::usable() const { return core_->usable; }

// The domain is not looked at; services are matched by type alone.
std::unique_ptr<MdnsHandle> MachineMdns::browse(const std::string& type, const std::string&, TaskQueue& queue,
                                                ResultsFn onResults, StateFn onState) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(core_->mutex);
        id = core_->nextId++;
        // Entered before the wake below, or the scan it causes could miss this browser and leave
        // it waiting for the next one.
        core_->browsers[id] = Core::Browser{type, &queue, std::make_shared<ResultsFn>(std::move(onResults)), {}};
    }
    if (core_->usable) {
        machineReport(queue, std::move(onState), MdnsState::ready, {});
        core_->wake(); // the first set comes at once
    } else {
        machineReport(queue, std::move(onState), MdnsState::failed, "složka ohlášení nejde použít");
    }
    return std::make_unique<MachineBrowseHandle>(core_, id);
}

std::unique_ptr<MdnsHandle> MachineMdns::publish(const std::string& name, const std::string& type,
                                                 const std::string& domain, std::uint16_t port, const TxtRecord& txt,
                                                 TaskQueue& queue, StateFn onState) {
    // Moves the state callback away, so it can serve only once; each use returns at once.
    auto failed = [&](std::string error) -> std::unique_ptr<MdnsHandle> {
        machineReport(queue, std::move(onState), MdnsState::failed, std::move(error));
        return std::make_unique<MachineNoHandle>();
    };
    if (!core_->usable) return failed("složka ohlášení nejde použít");
    // machineParse reads these same keys, so the two have to change together.
    Json record{{"name", name}, {"type", type}, {"domain", domain}, {"port", port}, {"txt", Json::object()}};
    for (const auto& [k, v] : txt) record["txt"][k] = v;
    const std::string text = json::dumpJson(record);
    if (text.size() > kMaxServiceFile) return failed("záznam je příliš velký");
    // Eight random bytes give a 16-digit file name. The service name is not used for it, so it may
    // hold any characters, and two services of one name do not clash.
    const std::string stem = machineHex(security::randomBytes(8));
    const fs::path temporary = core_->folder / ("." + stem + ".tmp");
    const fs::path file = core_->folder / (stem + kServiceSuffix);
    // Locked before it is visible: a browser never takes it for a leftover.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed(std::strerror(errno));
    // The record is written under its hidden name and renamed only when complete, so scan never
    // meets half of it. The lock stays with the open file through the rename.
    if (::flock(fd, LOCK_SH) != 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::rename(temporary.c_str(), file.c_str()) != 0) {
        // Kept before the cleanup, as unlink and close may change errno.
        const int err = errno;
        ::unlink(temporary.c_str());
        ::close(fd);
        return failed(std::strerror(err));
    }
    machineReport(queue, std::move(onState), MdnsState::ready, {});
    core_->wake();
    // The handle takes over the descriptor; closing it is what gives up the lock.
    return std::make_unique<MachineServiceHandle>(core_, file, fd);
}

// ---- Several backends as one ----

namespace {

// What one combined request shares with its backends' callbacks. `sets` and `failed` have one slot
// per backend, by its index, and the mutex guards them. A publish leaves `sets` and `onResults`
// empty.
struct CombinedState {
    std::mutex mutex;
    std::vector<std::vector<MdnsResult>> sets;
    std::vector<bool> failed;
    Mdns::ResultsFn onResults;
    Mdns::StateFn onState;

    std::vector<MdnsResult> mergedLocked() const {
        std::vector<MdnsResult> out;
        for (const auto& set : sets) {
            for (const auto& r : set) {
                auto same = std::find_if(out.begin(), out.end(), [&](const MdnsResult& o) { return o.name == r.name; });
                if (same == out.end()) {
                    out.push_back(r);
                    continue;
                }
                for (const auto& a : r.addresses) {
                    const bool known = std::any_of(same->addresses.begin(), same->addresses.end(), [&](const auto& b) {
                        return b.host() == a.host() && b.port() == a.port();
                    });
                    if (!known) same->addresses.push_back(a);
                }
            }
        }
        return out;
    }
};

class CombinedHandle final : public MdnsHandle {
public:
    CombinedHandle(std::shared_ptr<CombinedState> state, std::vector<std::unique_ptr<MdnsHandle>> handles)
        : state_(std::move(state)), handles_(std::move(handles)) {}
    // Ends the backends' requests while the state still exists. Their callbacks hold it only
    // weakly, so any that come after this handle is gone do nothing.
    ~CombinedHandle() override { handles_.clear(); }

private:
    std::shared_ptr<CombinedState> state_;
    std::vector<std::unique_ptr<MdnsHandle>> handles_;
};

// A backend's state as the whole reports it: failures only once all have failed.
Mdns::StateFn combinedStateOf(const std::shared_ptr<CombinedState>& state, std::size_t index) {
    return [weak = std::weak_ptr<CombinedState>(state), index](MdnsState s, const std::string& error) {
        auto st = weak.lock();
        if (!st) return;
        // Copied out and called after the lock is released, so the callback may take its time or
        // destroy the handle.
        Mdns::StateFn report;
        {
            std::lock_guard lock(st->mutex);
            if (s == MdnsState::failed) {
                st->failed[index] = true;
                if (std::find(st->failed.begin(), st->failed.end(), false) != st->failed.end()) return;
            } else if (s == MdnsState::ready) {
                st->failed[index] = false;
            }
            report = st->onState;
        }
        if (report) report(s, error);
    };
}

} // namespace

CombinedMdns::CombinedMdns(std::vector<std::unique_ptr<Mdns>> backends) : backends_(std::move(backends)) {}
CombinedMdns::~CombinedMdns() = default;

std::unique_ptr<MdnsHandle> CombinedMdns::browse(const std::string& type, const std::string& domain, TaskQueue& queue,
                                                 ResultsFn onResults, StateFn onState) {
    auto state = std::make_shared<CombinedState>();
    // All slots exist before the first backend is asked, since its callbacks write to them by
    // index.
    state->sets.resize(backends_.size());
    state->failed.assign(backends_.size(), false);
    state->onResults = std::move(onResults);
    state->onState = std::move(onState);
    std::vector<std::unique_ptr<MdnsHandle>> handles;
    for (std::size_t i = 0; i < backends_.size(); ++i) {
        auto onSet = [weak = std::weak_ptr<CombinedState>(state), i](const std::vector<MdnsResult>& results) {
            auto st = weak.lock();
            if (!st) return;
            std::vector<MdnsResult> merged;
            ResultsFn report;
            {
                std::lock_guard lock(st->mutex);
                // A backend reports its complete set each time, so its slot is replaced and the
                // others keep their last one.
                st->sets[i] = results;
                merged = st->mergedLocked();
                report = st->onResults;
            }
            if (report) report(merged);
        };
        if (auto h = backends_[i]->browse(type, domain, queue, std::move(onSet), combinedStateOf(state, i)))
            handles.push_back(std::move(h));
    }
    return std::make_unique<CombinedHandle>(std::move(state), std::move(handles));
}

// Every backend gets the service. One that fails goes unreported while another has not failed, and
// the single handle returned withdraws it from all of them.
std::unique_ptr<MdnsHandle> CombinedMdns::publish(const std::string& name, const std::string& type,
                                                  const std::string& domain, std::uint16_t port, const TxtRecord& txt,
                                                  TaskQueue& queue, StateFn onState) {
    auto state = std::make_shared<CombinedState>();
    state->failed.assign(backends_.size(), false);
    state->onState = std::move(onState);
    std::vector<std::unique_ptr<MdnsHandle>> handles;
    for (std::size_t i = 0; i < backends_.size(); ++i)
        if (auto h = backends_[i]->publish(name, type, domain, port, txt, queue, combinedStateOf(state, i)))
            handles.push_back(std::move(h));
    return std::make_unique<CombinedHandle>(std::move(state), std::move(handles));
}

std::unique_ptr<Mdns> makeSystemMdns() {
    std::vector<std::unique_ptr<Mdns>> backends;
    // Goes first, so for a service that both find, the merged result starts with its loopback
    // address. It is added even if its folder cannot be used, while Avahi joins only when create()
    // gives an object.
    backends.push_back(std::make_unique<MachineMdns>(MachineMdns::defaultFolder()));
    if (auto avahi = AvahiMdns::create()) backends.push_back(std::move(avahi));
    return std::make_unique<CombinedMdns>(std::move(backends));
}

} // namespace tarn::net
