#include "shell/instance_link.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "core/logger.h"

namespace tarn::shell {

namespace {
const Logger& log() {
    static const Logger l("cz.tarn.app", "instance");
    return l;
}

constexpr std::size_t kMaxUrl = 8192;
constexpr std::size_t kMaxItems = 64;
constexpr int kClientTimeoutMs = 5000;

bool isTarnLink(std::string_view s) {
    if (s.size() < 5 || s.size() > kMaxUrl) return false;
    std::string scheme(s.substr(0, 5));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "tarn:";
}
} // namespace

std::string encodeInstanceMessage(const InstanceMessage& m) {
    Json activities = Json::array();
    for (const auto& a : m.activities) {
        Json o{{"activityType", a.activityType}, {"title", a.title}, {"userInfo", a.userInfo}};
        if (a.webpageURL) o["webpageURL"] = *a.webpageURL;
        activities.push_back(std::move(o));
    }
    return json::dumpJson(Json{{"urls", m.urls}, {"activities", activities}});
}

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

std::optional<InstanceMessage> decodeInstanceMessage(std::string_view text) {
    if (text.size() > kMaxInstanceMessage) return std::nullopt;
    auto parsed = json::parseJson(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    InstanceMessage m;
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
        if (arg == kActivityArgument && i + 1 < arguments.size()) {
            std::string text = arguments[++i].toStdString();
            auto parsed = text.size() <= kMaxInstanceMessage ? json::parseJson(text) : json::JsonResult<Json>(Json());
            auto activity = parsed ? decodeUserActivity(*parsed) : std::nullopt;
            if (activity && m.activities.size() < kMaxItems) m.activities.push_back(std::move(*activity));
            else log().notice("Činnost v argumentech není platná a je přeskočena");
            continue;
        }
        log().notice("Argument nepatří k odkazu tarn: a je přeskočen");
    }
    return m;
}

ui::ConnectionOptions connectionOptions(const InstanceMessage& m) {
    ui::ConnectionOptions o;
    for (const auto& u : m.urls) o.urlContexts.push_back(ui::URLContext{u, Json::object()});
    o.userActivities = m.activities;
    return o;
}

Result<std::filesystem::path> instanceSocketPath() {
    namespace fs = std::filesystem;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    bool moved = std::getenv("TARN_HOME") || std::getenv("TARN_DATA_DIR");
    fs::path dir = !moved && runtime && *runtime && fs::path(runtime).is_absolute() ? fs::path(runtime) / "tarn"
                                                                                   : AppPaths::data() / "run";
    if (auto r = ensurePrivateDirectory(dir); !r) {
        log().error("Složka pro soket aplikace: ", r.error().message);
        return unexpected(Error{"ERR_SOCKET_DIR", "Složka pro soket aplikace není soukromá složka uživatele."});
    }
    fs::path socket = dir / "instance";
    if (socket.native().size() >= sizeof(sockaddr_un{}.sun_path))
        return unexpected(Error{"ERR_SOCKET_PATH", "Cesta k soketu aplikace je příliš dlouhá."});
    return socket;
}

bool peerIsCurrentUser(qintptr fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

InstanceLink::InstanceLink() = default;
InstanceLink::~InstanceLink() = default;

bool InstanceLink::forward(const std::filesystem::path& socket, const InstanceMessage& message, int timeoutMs) {
    QLocalSocket s;
    s.connectToServer(QString::fromStdString(socket.string()));
    if (!s.waitForConnected(timeoutMs)) return false;
    if (!peerIsCurrentUser(s.socketDescriptor())) {
        log().error("Na soketu aplikace naslouchá jiný uživatel; odkaz nepředán");
        return false;
    }
    s.write(QByteArray::fromStdString(encodeInstanceMessage(message) + "\n"));
    if (!s.waitForBytesWritten(timeoutMs)) return false;
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (!s.waitForReadyRead(timeoutMs)) return false;
        reply += s.readAll();
        if (reply.size() > 16) return false;
    }
    return reply.startsWith("ok\n");
}

Result<void> InstanceLink::listen(const std::filesystem::path& socket, Handler handler) {
    handler_ = std::move(handler);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QString::fromStdString(socket.string());
    if (!server_->listen(name)) {
        // A file left by an instance that did not end cleanly: nobody answered on it.
        QLocalServer::removeServer(name);
        if (!server_->listen(name))
            return unexpected(Error{"ERR_SOCKET_LISTEN", server_->errorString().toStdString()});
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            if (!peerIsCurrentUser(client->socketDescriptor())) {
                log().error("Spojení od jiného uživatele odmítnuto");
                client->abort();
                continue;
            }
            QTimer::singleShot(kClientTimeoutMs, client, [client] { client->abort(); });
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(client, &QLocalSocket::readyRead, client, [this, client, buffer] {
                *buffer += client->readAll();
                if (static_cast<std::size_t>(buffer->size()) > kMaxInstanceMessage + 1) {
                    log().error("Zpráva od dalšího spuštění je příliš velká");
                    client->abort();
                    return;
                }
                qsizetype end = buffer->indexOf('\n');
                if (end < 0) return;
                auto message = decodeInstanceMessage(std::string_view(buffer->constData(), static_cast<std::size_t>(end)));
                if (!message) {
                    log().error("Zpráva od dalšího spuštění není platná");
                    client->abort();
                    return;
                }
                client->write("ok\n");
                client->flush();
                client->disconnectFromServer();
                if (handler_) handler_(std::move(*message));
            });
        }
    });
    return {};
}

} // namespace tarn::shell
