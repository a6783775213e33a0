#include "host/js_runtime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJSEngine>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <future>
#include <mutex>

#include "core/json_fields.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "core/utf.h"
#include "host/js_bridge.h"
#include "host/js_queue.h"

namespace tarn::host {

extern const char* const kJsPrelude;

namespace {
const Logger& hostLog() {
    static const Logger l("cz.tarn.app", "host");
    return l;
}
const Logger& jsLog() {
    static const Logger l("cz.tarn.app", "js");
    return l;
}
// Conversions through core/utf so that a lone surrogate from JavaScript
// becomes U+FFFD both ways (Qt's own encoder writes "?").
QString toQ(const std::string& s) {
    std::u16string u = utf8ToUtf16(s);
    return QString(reinterpret_cast<const QChar*>(u.data()), static_cast<qsizetype>(u.size()));
}
std::string fromQ(const QString& s) {
    return utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())));
}

bool tooLarge(const QString& a, const QString& b = {}, const QString& c = {}) {
    auto n = [](const QString& s) { return static_cast<std::size_t>(s.size()); };
    return n(a) + n(b) + n(c) > kMaxArgumentsLength;
}

// The function's name for a refusal, cut short: the names are JavaScript's too.
std::string calleeName(const QString& module, const QString& function) {
    return fromQ(module.left(64)) + "." + fromQ(function.left(64));
}

Json parseArgs(const QString& text) {
    auto parsed = json::parseJson(fromQ(text));
    return parsed ? std::move(*parsed) : Json(); // null fails the argument check
}

Json errorJson(const ModuleError& error, Json j) {
    j["code"] = error.code;
    j["message"] = error.message;
    if (!error.name.empty()) j["name"] = error.name;
    return j;
}

std::string settlement(bool ok, const Json& value, const ModuleError& error) {
    Json j = ok ? Json{{"value", value}} : errorJson(error, Json::object());
    return json::dumpJson(j);
}
} // namespace

// Shared between the main thread and the JavaScript thread.
struct JsContext {
    JsQueue queue;
    JsBridge* bridge = nullptr;         // touched on the JavaScript thread only
    std::function<void()> requestFrame; // set before the engine starts; posts to the main thread

    void post(std::function<void()> fn) { queue.post(std::move(fn)); }
};

namespace {
Promise promiseFor(const std::shared_ptr<JsContext>& ctx, int id) {
    return Promise([ctx, id](bool ok, const Json& value, const ModuleError& error) {
        std::string text = settlement(ok, value, error);
        ctx->post([ctx, id, ok, text] {
            if (ctx->bridge) ctx->bridge->settle(id, ok, toQ(text));
        });
    });
}
} // namespace

// ---- bridge (JavaScript thread)

JsBridge::JsBridge(std::shared_ptr<JsContext> ctx, std::shared_ptr<ModuleHost> host)
    : ctx_(std::move(ctx)), host_(std::move(host)) {}

JsBridge::~JsBridge() = default;

void JsBridge::setFunctions(QJSValue settleFn, QJSValue emitFn, QJSValue timerFn, QJSValue frameFn) {
    settleFn_ = std::move(settleFn);
    emitFn_ = std::move(emitFn);
    timerFn_ = std::move(timerFn);
    frameFn_ = std::move(frameFn);
}

void JsBridge::reportException(const QJSValue& result, const char* where) {
    if (!result.isError()) return;
    jsLog().error("Chyba v JavaScriptu (", where, "): ", fromQ(result.toString()), " (",
                  fromQ(result.property("fileName").toString()), ":", result.property("lineNumber").toInt(), ")");
}

QString JsBridge::describe() const { return toQ(json::dumpJson(host_->describe())); }

QString JsBridge::callSync(const QString& module, const QString& function, const QString& argsJson) {
    Expected<Json, ModuleError> r = tooLarge(module, function, argsJson)
                                        ? unexpected(argumentsTooLarge(calleeName(module, function)))
                                        : host_->callSync(fromQ(module), fromQ(function), parseArgs(argsJson));
    Json out = r ? Json{{"ok", true}, {"value", *r}} : errorJson(r.error(), Json{{"ok", false}});
    return toQ(json::dumpJson(out));
}

void JsBridge::callAsync(const QString& module, const QString& function, const QString& argsJson, int promiseId) {
    if (tooLarge(module, function, argsJson))
        return promiseFor(ctx_, promiseId).reject(argumentsTooLarge(calleeName(module, function)));
    host_->callAsync(fromQ(module), fromQ(function), parseArgs(argsJson), promiseFor(ctx_, promiseId));
}

int JsBridge::createView(const QString& type, const QString& propsJson) {
    if (tooLarge(type, propsJson)) {
        hostLog().error("Vlastnosti nového pohledu jsou příliš velké");
        return 0;
    }
    std::string t = fromQ(type);
    if (!host_->viewDefinition(t)) {
        hostLog().error("Neznámý typ pohledu ", t);
        return -1;
    }
    int id = nextViewId_++;
    Json props = parseArgs(propsJson);
    onMain([weak = std::weak_ptr<ModuleHost>(host_), id, t, props] {
        if (auto h = weak.lock()) {
            auto r = h->createView(id, t, props);
            if (!r) hostLog().error("Pohled ", t, " nelze vytvořit: ", r.error().message);
        }
    });
    return id;
}

bool JsBridge::setProps(int viewId, const QString& propsJson) {
    if (tooLarge(propsJson)) {
        hostLog().error("Vlastnosti pohledu ", viewId, " jsou příliš velké");
        return false;
    }
    Json props = parseArgs(propsJson);
    onMain([weak = std::weak_ptr<ModuleHost>(host_), viewId, props] {
        if (auto h = weak.lock()) h->setProps(viewId, props);
    });
    return true;
}

void JsBridge::callView(int viewId, const QString& function, const QString& argsJson, int promiseId) {
    Promise p = promiseFor(ctx_, promiseId);
    if (tooLarge(function, argsJson)) return p.reject(argumentsTooLarge(fromQ(function.left(64))));
    Json args = parseArgs(argsJson);
    onMain([weak = std::weak_ptr<ModuleHost>(host_), viewId, fn = fromQ(function), args, p] {
        if (auto h = weak.lock()) h->callView(viewId, fn, args, p);
    });
}

void JsBridge::mountView(int viewId, int promiseId) {
    Promise p = promiseFor(ctx_, promiseId);
    onMain([weak = std::weak_ptr<ModuleHost>(host_), viewId, p] {
        auto h = weak.lock();
        if (!h) return;
        auto r = h->mountView(viewId);
        if (r)
            p.resolve();
        else
            p.reject(r.error());
    });
}

void JsBridge::destroyView(int viewId) {
    onMain([weak = std::weak_ptr<ModuleHost>(host_), viewId] {
        if (auto h = weak.lock()) h->destroyView(viewId);
    });
}

QString JsBridge::checkProps(const QString& type, const QString& propsJson) {
    auto refuse = [](const ModuleError& e) {
        hostLog().error(e.message);
        return toQ(json::dumpJson(Json{{"code", e.code}, {"message", e.message}}));
    };
    if (tooLarge(type, propsJson)) return refuse(ModuleError{"ERR_ARGUMENTS", "Vlastnosti pohledu jsou příliš velké."});
    const ViewDefinition* def = host_->viewDefinition(fromQ(type));
    if (!def) return refuse(ModuleError{"ERR_NO_VIEW", "Neznámý typ pohledu " + fromQ(type.left(64)) + "."});
    auto ok = host_->checkProps(*def, parseArgs(propsJson));
    return ok ? QString() : refuse(ok.error());
}

void JsBridge::insertChild(int parentId, int childId, int index) {
    onMain([weak = std::weak_ptr<ModuleHost>(host_), parentId, childId, index] {
        auto h = weak.lock();
        if (!h) return;
        auto r = h->insertChild(parentId, childId, static_cast<std::size_t>(std::max(0, index)));
        if (!r) hostLog().error("Pohled ", childId, " nelze vložit do ", parentId, ": ", r.error().message);
    });
}

void JsBridge::removeChild(int parentId, int childId) {
    onMain([weak = std::weak_ptr<ModuleHost>(host_), parentId, childId] {
        if (auto h = weak.lock()) h->removeChild(parentId, childId);
    });
}

void JsBridge::requestFrame() {
    if (ctx_->requestFrame) ctx_->requestFrame();
}

void JsBridge::runFrame(double timestampMs) {
    reportException(frameFn_.call({QJSValue(timestampMs)}), "requestAnimationFrame");
}

void JsBridge::startTimer(int timerId, double ms, bool repeat) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(!repeat);
    connect(timer, &QTimer::timeout, this, [this, timer, timerId, repeat] {
        if (!repeat) {
            timers_.erase(timerId);
            timer->deleteLater();
        }
        reportException(timerFn_.call({QJSValue(timerId)}), repeat ? "setInterval" : "setTimeout");
    });
    // A repeating timer of 0 ms would keep the JavaScript thread busy.
    const double floor = repeat ? 4 : 0;
    double clamped = ms < floor ? floor : (ms > 2e9 ? 2e9 : ms);
    timer->start(static_cast<int>(clamped));
    timers_[timerId] = timer;
}

void JsBridge::stopTimer(int timerId) {
    auto it = timers_.find(timerId);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

void JsBridge::listenerAdded(const QString& module, const QString& event) {
    host_->listenerAdded(fromQ(module), fromQ(event));
}

void JsBridge::listenerRemoved(const QString& module, const QString& event) {
    host_->listenerRemoved(fromQ(module), fromQ(event));
}

void JsBridge::log(const QString& level, const QString& message) {
    const auto limit = static_cast<qsizetype>(kMaxLogLength);
    std::string text = message.size() > limit ? fromQ(message.left(limit)) + "…" : fromQ(message);
    if (level == QLatin1String("error"))
        jsLog().error(text);
    else
        jsLog().info(text);
}

void JsBridge::settle(int promiseId, bool ok, const QString& json) {
    reportException(settleFn_.call({QJSValue(promiseId), QJSValue(ok), QJSValue(json)}), "Promise");
}

void JsBridge::emitEvent(const QString& key, const QString& json) {
    reportException(emitFn_.call({QJSValue(key), QJSValue(json)}), "událost");
}

// ---- runtime

struct JSRuntime::Impl {
    std::shared_ptr<JsContext> ctx = std::make_shared<JsContext>();
    std::shared_ptr<ModuleHost> host;
    QThread thread;
    QObject* anchor = nullptr;   // JavaScript thread
    QJSEngine* engine = nullptr; // JavaScript thread

    // Animation frames, on the main thread: one tick per display frame while
    // a frame is asked for and the window shows; none while it is hidden.
    RootViewContainer* root = nullptr;
    QTimer frameTimer;
    QElapsedTimer clock;
    bool framePending = false;

    static int frameInterval() {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double rate = screen && screen->refreshRate() >= 1 ? screen->refreshRate() : 60.0;
        return std::max(1, static_cast<int>(1000.0 / rate));
    }
    void startFrames() {
        framePending = true;
        if (!frameTimer.isActive()) frameTimer.start(frameInterval());
    }
    void frameTick() {
        if (!framePending) return frameTimer.stop();
        if (root && !root->isShowing()) {
            frameTimer.setInterval(kHiddenFrameCheck);
            return;
        }
        frameTimer.setInterval(frameInterval());
        framePending = false;
        const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        ctx->post([c = ctx, now] {
            if (c->bridge) c->bridge->runFrame(now);
        });
    }
    static constexpr int kHiddenFrameCheck = 250; // ms between looks at a hidden window
};

JSRuntime::JSRuntime(ModuleRegistry& registry, RootViewContainer* root) : impl_(std::make_shared<Impl>()) {
    auto ctx = impl_->ctx;
    auto emitTo = [ctx](std::string key, const Json& payload) {
        std::string text = json::dumpJson(payload);
        ctx->post([ctx, key = std::move(key), text = std::move(text)] {
            if (ctx->bridge) ctx->bridge->emitEvent(toQ(key), toQ(text));
        });
    };
    ModuleHost::Listener listener;
    listener.moduleEvent = [emitTo](const std::string& m, const std::string& e, const Json& p) {
        emitTo("m:" + m + ":" + e, p);
    };
    listener.viewEvent = [emitTo](int id, const std::string& e, const Json& p) {
        emitTo("v:" + std::to_string(id) + ":" + e, p);
    };
    impl_->host = ModuleHost::create(registry, std::move(listener));
    impl_->host->setRoot(root);

    impl_->root = root;
    impl_->clock.start();
    impl_->frameTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&impl_->frameTimer, &QTimer::timeout, [impl = impl_.get()] { impl->frameTick(); });
    ctx->requestFrame = [weak = std::weak_ptr<Impl>(impl_)] {
        onMain([weak] {
            if (auto impl = weak.lock()) impl->startFrames();
        });
    };

    impl_->thread.setObjectName("cz.tarn.app.js");
    impl_->anchor = new QObject();
    impl_->anchor->moveToThread(&impl_->thread);
    impl_->thread.start();
    ctx->queue.attach(threadTargetOf(impl_->anchor));
    Impl* impl = impl_.get();
    ctx->post([impl, ctx] {
        impl->engine = new QJSEngine();
        impl->engine->installExtensions(QJSEngine::ConsoleExtension);
        auto* bridge = new JsBridge(ctx, impl->host);
        ctx->bridge = bridge;
        QJSValue bridgeValue = impl->engine->newQObject(bridge);
        QJSEngine::setObjectOwnership(bridge, QJSEngine::CppOwnership);
        impl->engine->globalObject().setProperty("__tarnBridge", bridgeValue);
        QJSValue r = impl->engine->evaluate(QString::fromUtf8(kJsPrelude), "tarn-prelude.js");
        bridge->reportException(r, "prelude");
        QJSValue g = impl->engine->globalObject();
        bridge->setFunctions(g.property("__tarnSettle"), g.property("__tarnEmit"), g.property("__tarnTimer"),
                             g.property("__tarnFrame"));
    });
}

JSRuntime::~JSRuntime() {
    impl_->frameTimer.stop();
    impl_->root = nullptr;
    // The engine and its bridge go on their own thread, before it ends.
    Impl* impl = impl_.get();
    std::promise<void> released;
    std::future<void> done = released.get_future();
    impl_->ctx->queue.post([impl, &released] {
        delete impl->ctx->bridge;
        impl->ctx->bridge = nullptr;
        delete impl->engine;
        impl->engine = nullptr;
        released.set_value();
    });
    done.wait();
    impl_->ctx->queue.detach();
    QObject* anchor = impl_->anchor;
    impl_->thread.quit();
    impl_->thread.wait();
    delete anchor; // its thread has ended
    impl_->anchor = nullptr;
    impl_->host.reset(); // views and modules go on the main thread
}

std::shared_ptr<ModuleHost> JSRuntime::host() const { return impl_->host; }

void JSRuntime::loadBundle(const std::filesystem::path& file, std::function<void(bool)> done) {
    Impl* impl = impl_.get();
    auto finish = [done](bool ok) {
        if (done) onMain([done, ok] { done(ok); });
    };
    impl_->ctx->post([impl, file, finish] {
        QFile f(QString::fromStdString(file.string()));
        if (!f.open(QIODevice::ReadOnly)) {
            hostLog().error("JavaScript bundle nenalezen: ", file.string());
            return finish(false);
        }
        QString code = QString::fromUtf8(f.readAll());
        QJSValue r = impl->engine->evaluate(code, QString::fromStdString(file.string()));
        if (r.isError()) {
            impl->ctx->bridge->reportException(r, "bundle");
            return finish(false);
        }
        hostLog().info("JavaScript bundle proběhl: ", file.filename().string());
        finish(true);
    });
}

void JSRuntime::evaluate(std::string code, std::function<void(Expected<std::string, ModuleError>)> done) {
    Impl* impl = impl_.get();
    impl_->ctx->post([impl, code = std::move(code), done] {
        QJSValue r = impl->engine->evaluate(QString::fromStdString(code), "eval.js");
        Expected<std::string, ModuleError> out =
            r.isError() ? Expected<std::string, ModuleError>(
                              unexpected(ModuleError{fromQ(r.property("code").toString()), fromQ(r.toString())}))
                        : Expected<std::string, ModuleError>(fromQ(r.toString()));
        if (done) onMain([done, out] { done(out); });
    });
}

} // namespace tarn::host
