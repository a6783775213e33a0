/*
 * Lets a second launch pass its tarn: links and activities to the process already running, over a
 * Unix stream socket. claimOrForward tries the instance lock; the holder goes on to listen, while
 * another launch uses forward, which sends one line of JSON and counts it as delivered when "ok\n"
 * comes back. On the listening side a notifier drives acceptAll, take sets up each connection, and
 * the decoded message goes to the handler. The inFlight count and the waiting flag decide together
 * whether the notifier may be on. Callbacks hold the Server weakly, so none of them outlives the
 * link with a dangling pointer.
 */
#include "shell/instance_link.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "core/logger.h"

namespace tarn::shell {

namespace {
const Logger& instanceLog() {
    static const Logger l("cz.tarn.app", "instance");
    return l;
}

constexpr std::size_t kMaxUrl = 8192;
// Decoding applies this to links and to activities separately, so one message yields up to 64 of
// each.
constexpr std::size_t kMaxItems = 64;
// Runs from the accept and is not restarted by a read, so a peer that sends slowly cannot keep its
// place for longer.
constexpr int kClientTimeoutMs = 5000;
constexpr int kAcceptRetryMs = 250;
constexpr int kBacklog = 64;
constexpr int kRetryMs = 100;

// Only the first five bytes decide, in either case: "TARN:shifts" gives "tarn:" and passes, while
// "tarn" is too short. The length limit counts bytes, scheme included.
bool isTarnLink(std::string_view s) {
    if (s.size() < 5 || s.size() > kMaxUrl) return false;
    std::string scheme(s.substr(0, 5));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "tarn:";
}
} // namespace

// The receiver ends the message at the first '\n', so the dumped text must stay free of raw line
// breaks; inside JSON strings they are escaped.
std::string encodeInstanceMessage(const InstanceMessage& m) {
    Json activities = Json::array();
    for (const auto& a : m.activities) {
        Json o{{"activityType", a.activityType}, {"title", a.title}, {"userInfo", *a.userInfo}};
        if (a.webpageURL) o["webpageURL"] = *a.webpageURL;
        activities.push_back(std::move(o));
    }
    return json::dumpJson(Json{{"urls", m.urls}, {"activities", activities}});
}

// Only activityType decides whether there is an activity. The other fields are taken when their
// JSON type fits and otherwise keep their defaults: {"activityType":"t","title":5} gives type "t"
// and leaves the title alone.
std::optional<ui::UserActivity> decodeUserActivity(const Json& a) {
    if (!a.is_object()) return std::nullopt;
    auto type = a.find("activityType");
    if (type == a.end() || !type->is_string() || type->get_ref<const std::string&>().empty()) return std::nullopt;
    ui::UserActivity activity;
    activity.activityType = type->get<std::string>();
    if (auto t = a.find("title"); t != a.end() && t->is_string()) activity.title = t->get<std::string>();
    if (auto u = a.find("userInfo"); u != a.end() && u->is_object()) activity.userInfo = *u;
    if (auto w = a.find("webpageURL"); w != a.end() && w->is_string()) activity.webpageURL = w->get<std::string>();
    return activity;
}

// The length is checked first so that oversized text is never parsed. An empty object is a valid
// message with nothing in it.
std::optional<InstanceMessage> decodeInstanceMessage(std::string_view text) {
    if (text.size() > kMaxInstanceMessage) return std::nullopt;
    auto parsed = json::parseJson(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    InstanceMessage m;
    // Rejected entries do not count towards the limit: 70 entries with 10 unusable ones give 60
    // links. Past the 64th accepted link the rest are dropped.
    if (auto urls = parsed->find("urls"); urls != parsed->end() && urls->is_array())
        for (const auto& u : *urls)
            if (u.is_string() && isTarnLink(u.get_ref<const std::string&>()) && m.urls.size() < kMaxItems)
                m.urls.push_back(u.get<std::string>());
    if (auto acts = parsed->find("activities"); acts != parsed->end() && acts->is_array()) {
        for (const auto& a : *acts) {
            if (m.activities.size() >= kMaxItems) break;
            if (auto activity = decodeUserActivity(a)) m.activities.push_back(std::move(*activity));
        }
    }
    return m;
}

InstanceMessage instanceMessageFromArguments(const QStringList& arguments) {
    InstanceMessage m;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        std::string arg = arguments[i].toStdString();
        if (isTarnLink(arg)) {
            m.urls.push_back(arg);
            continue;
        }
        // As the last argument the flag has no value to read, so it falls through to the notice
        // for skipped arguments.
        if (arg == kActivityArgument && i + 1 < arguments.size()) {
            // The value is consumed even if it proves invalid; otherwise the next round would
            // treat it as an argument of its own.
            std::string text = arguments[++i].toStdString();
            // Text over the limit is swapped for a null Json, which decodeUserActivity refuses as
            // a non-object, so it ends in the same notice as broken JSON.
            auto parsed = text.size() <= kMaxInstanceMessage ? json::parseJson(text) : json::JsonResult<Json>(Json());
            auto activity = parsed ? decodeUserActivity(*parsed) : std::nullopt;
            if (activity && m.activities.size() < kMaxItems)
                m.activities.push_back(std::move(*activity));
            else
                instanceLog().notice("Činnost v argumentech není platná a je přeskočena");
            continue;
        }
        instanceLog().notice("Argument nepatří k odkazu tarn: a je přeskočen");
    }
    return m;
}

ui::ConnectionOptions connectionOptions(const InstanceMessage& m) {
    ui::ConnectionOptions o;
    for (const auto& u : m.urls) o.urlContexts.push_back(ui::URLContext{u, Json::object()});
    o.userActivities = m.activities;
    return o;
}

// The runtime folder counts only when it is set, not empty and absolute. The TARN_ variables are
// tested for presence alone, so even an empty one selects the data folder.
Result<std::filesystem::path> instanceSocketPath() {
    namespace fs = std::filesystem;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    bool moved = std::getenv("TARN_HOME") || std::getenv("TARN_DATA_DIR");
    fs::path dir = !moved && runtime && *runtime && fs::path(runtime).is_absolute() ? fs::path(runtime) / "tarn"
                                                                                    : AppPaths::data() / "run";
    if (auto r = ensurePrivateDirectory(dir); !r) {
        instanceLog().error("Složka pro soket aplikace: ", r.error().message);
        return unexpected(Error{"ERR_SOCKET_DIR", "Složka pro soket aplikace není soukromá složka uživatele."});
    }
    fs::path socket = dir / "instance";
    // Equality is refused too because sun_path needs room for the ending zero: with its 108 bytes
    // on Linux, 107 is the longest path.
    if (socket.native().size() >= sizeof(sockaddr_un{}.sun_path))
        return unexpected(Error{"ERR_SOCKET_PATH", "Cesta k soketu aplikace je příliš dlouhá."});
    return socket;
}

// The kernel supplies the credentials, so nothing the peer sends plays a part. A failed query
// counts as a different user. Both ends rely on this: take for an accepted connection, forward for
// the listener.
bool peerIsCurrentUser(qintptr fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

struct InstanceLink::Server {
    int fd = -1;
    std::filesystem::path path;
    Handler handler;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QObject> clients; // parent of the connections in flight
    std::size_t inFlight = 0;
    bool acceptFailing = false; // logged once until an accept succeeds again
    bool waiting = false;       // for the retry after a failed accept

    // Order matters. Deleting the clients emits their destroyed signals, whose weak pointers have
    // expired by now, so the counter and notifier stay untouched. The notifier goes before the
    // descriptor it watches is closed. With fd at -1 there is neither close nor unlink, which
    // listen relies on after a failed bind.
    ~Server() {
        clients.reset();
        notifier.reset();
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path.c_str());
        }
    }

    // The notifier has two reasons to be off, a pending retry and a full set of connections;
    // ending one must not switch it on while the other lasts.
    void resume() {
        if (notifier && !waiting && inFlight < kMaxConnectionsInFlight) notifier->setEnabled(true);
    }

    // Drains the backlog until accept4 has nothing left, which ends the loop only because the
    // listening socket is non-blocking. `self` is there so that callbacks can take weak pointers.
    void acceptAll(const std::shared_ptr<Server>& self) {
        while (inFlight < kMaxConnectionsInFlight) {
            const int cfd = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (cfd >= 0) {
                take(self, cfd);
                continue;
            }
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK) return;
            // These concern a signal or a single lost connection, not the listener, so the next
            // accept follows at once.
            if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
            // Out of descriptors or memory: wait a moment and try again, listening all the while.
            if (!acceptFailing) instanceLog().error("Spojení od dalšího spuštění nelze přijmout: ", std::strerror(err));
            acceptFailing = true;
            waiting = true;
            // The connection that could not be accepted stays pending and would keep firing the
            // notifier, spinning the event loop until the retry.
            notifier->setEnabled(false);
            QTimer::singleShot(kAcceptRetryMs, clients.get(), [weak = std::weak_ptr<Server>(self)] {
                auto s = weak.lock();
                if (!s) return;
                // Cleared before resume, which would otherwise leave the notifier off.
                s->waiting = false;
                s->resume();
                s->acceptAll(s);
            });
            return;
        }
        // The rest wait in the backlog until a connection finishes.
        notifier->setEnabled(false);
    }

    // Until setSocketDescriptor succeeds the descriptor belongs to this function, so both early
    // returns close it. They also come before inFlight is raised and leave the count alone.
    void take(const std::shared_ptr<Server>& self, int cfd) {
        if (acceptFailing) {
            acceptFailing = false;
            instanceLog().notice("Spojení od dalších spuštění se opět přijímají");
        }
        if (!peerIsCurrentUser(cfd)) {
            instanceLog().error("Spojení od jiného uživatele odmítnuto");
            ::close(cfd);
            return;
        }
        auto socket = std::make_unique<QLocalSocket>();
        if (!socket->setSocketDescriptor(cfd)) {
            instanceLog().error("Spojení od dalšího spuštění nelze otevřít");
            ::close(cfd);
            return;
        }
        socket->setParent(clients.get());
        QLocalSocket* client = socket.release(); // its parent owns it now; it deletes itself when done
        ++inFlight;
        std::weak_ptr<Server> weak = self;
        // Disconnect, abort and timeout all lead to deletion, so the place is given back here and
        // nowhere else.
        QObject::connect(client, &QObject::destroyed, [weak] {
            auto s = weak.lock();
            if (!s || s->inFlight == 0) return;
            --s->inFlight;
            s->resume();
        });
        QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        // With the client as context the timer dies with it. abort may already have scheduled the
        // deletion through disconnected; a second deleteLater does no harm.
        QTimer::singleShot(kClientTimeoutMs, client, [client] {
            client->abort();
            client->deleteLater();
        });
        // A message can arrive in pieces, so the bytes gather here from one readyRead to the next.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(client, &QLocalSocket::readyRead, client, [weak, client, buffer] {
            *buffer += client->readAll();
            // The extra byte is the newline: a message of 65536 bytes makes 65537 with it and
            // passes, 65538 is refused.
            if (static_cast<std::size_t>(buffer->size()) > kMaxInstanceMessage + 1) {
                instanceLog().error("Zpráva od dalšího spuštění je příliš velká");
                client->abort();
                return;
            }
            qsizetype end = buffer->indexOf('\n');
            if (end < 0) return;
            auto message = decodeInstanceMessage(std::string_view(buffer->constData(), static_cast<std::size_t>(end)));
            if (!message) {
                instanceLog().error("Zpráva od dalšího spuštění není platná");
                client->abort();
                return;
            }
            // Answering before the handler runs keeps a slow handler from using up the sender's
            // time. The "ok" confirms a decoded message, not a finished action.
            client->write("ok\n");
            client->flush();
            client->disconnectFromServer();
            auto s = weak.lock();
            if (s && s->handler) s->handler(std::move(*message));
        });
    }
};

InstanceLink::InstanceLink() = default;
InstanceLink::~InstanceLink() = default;

std::size_t InstanceLink::connectionsInFlight() const { return server_ ? server_->inFlight : 0; }

bool InstanceLink::forward(const std::filesystem::path& socket, const InstanceMessage& message, int timeoutMs) {
    // One deadline covers connecting, sending and waiting for the answer, so each step gets what
    // the earlier ones left. Qt reads a negative wait as no limit, hence the clamp to zero.
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket s;
    s.connectToServer(QString::fromStdString(socket.string()));
    if (!s.waitForConnected(std::max(0, int(deadline.remainingTime())))) return false;
    if (!peerIsCurrentUser(s.socketDescriptor())) {
        instanceLog().error("Na soketu aplikace naslouchá jiný uživatel; odkaz nepředán");
        return false;
    }
    s.write(QByteArray::fromStdString(encodeInstanceMessage(message) + "\n"));
    if (!s.waitForBytesWritten(std::max(0, int(deadline.remainingTime())))) return false;
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (!s.waitForReadyRead(std::max(0, int(deadline.remainingTime())))) return false;
        reply += s.readAll();
        // The expected answer is three bytes; a peer that sends on without a newline is cut off
        // here.
        if (reply.size() > 16) return false;
    }
    return reply.startsWith("ok\n");
}

Result<void> InstanceLink::listen(const std::filesystem::path& socket, Handler handler) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket.native().size() >= sizeof addr.sun_path)
        return unexpected(Error{"ERR_SOCKET_PATH", "Cesta k soketu aplikace je příliš dlouhá."});
    std::memcpy(addr.sun_path, socket.c_str(), socket.native().size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return unexpected(Error{"ERR_SOCKET_LISTEN", std::strerror(errno)});
    auto server = std::make_shared<Server>();
    server->fd = fd;
    server->path = socket;
    // Left by an instance that did not end cleanly: the caller holds the lock, so nobody owns it.
    ::unlink(socket.c_str());
    // Masking 0177 leaves the socket file with 0600 at most from the moment bind creates it. The
    // mask belongs to the whole process, so it is restored at once.
    const mode_t old = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0 || ::listen(fd, kBacklog) != 0) {
        Error e{"ERR_SOCKET_LISTEN", std::strerror(errno)};
        if (bound != 0) { // nothing of ours to remove
            // Keeps the destructor from closing twice and from unlinking a path that bind did not
            // create. When only listen failed, the destructor does both.
            server->fd = -1;
            ::close(fd);
        }
        return unexpected(std::move(e));
    }
    server->handler = std::move(handler);
    server->clients = std::make_unique<QObject>();
    server->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // A shared pointer here would form a cycle: the server owns the notifier, whose connection
    // would own the server.
    QObject::connect(server->notifier.get(), &QSocketNotifier::activated, server->clients.get(),
                     [weak = std::weak_ptr<Server>(server)] {
                         if (auto s = weak.lock()) s->acceptAll(s);
                     });
    server_ = std::move(server);
    return {};
}

// Each round tries the lock before the socket, so a waiting launch becomes First if the running
// instance ends meanwhile.
Result<InstanceLaunch> claimOrForward(const std::filesystem::path& socket, const InstanceMessage& message,
                                      int patienceMs) {
    QDeadlineTimer deadline(patienceMs);
    bool told = false;
    for (;;) {
        // Two levels of result: an error ends the launch, while an empty optional means the lock
        // is held elsewhere.
        auto lock = InstanceLock::tryAcquire(instanceLockPath(socket));
        if (!lock) return unexpected(lock.error());
        if (*lock) return InstanceLaunch{InstanceLaunch::Kind::First, std::move(*lock)};
        // Another instance runs; it may still be starting or busy, so keep asking until it answers.
        if (InstanceLink::forward(socket, message, std::max(1, int(deadline.remainingTime()))))
            return InstanceLaunch{InstanceLaunch::Kind::Forwarded, std::nullopt};
        // A peer that connects but stays silent can use up the whole patience in one forward; with
        // nobody listening yet, forward fails early and the loop tries again after 100 ms.
        if (deadline.hasExpired()) {
            instanceLog().error("Běžící Tarn neodpověděl; odkazy nepředány");
            return InstanceLaunch{InstanceLaunch::Kind::Unreachable, std::nullopt};
        }
        if (!told) instanceLog().notice("Běžící Tarn zatím neodpovídá; čeká se");
        told = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
}

} // namespace tarn::shell
