// The app bench's second reference: the QPlainTextEdit program that also
// hosts the bench's bundle in JavaScriptCore, as the app's host does (a
// context group and a global context on a thread of their own, the source
// handed over as UTF-16), keeps the props of every view the script creates,
// and shows the element texts of the screenplay view it is given.
// Usage: tarn_app_bench_hosted_text <bundle>. Prints what the script logs.
#include <JavaScriptCore/JavaScript.h>

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <malloc.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

// The engine's own main-thread set-up, exported without a header: its timers
// belong to the thread that calls it first, here as in the app.
namespace WTF {
void initializeMainThread();
} // namespace WTF

namespace {

constexpr int kWidth = 1200; // the app bench's window
constexpr int kHeight = 760;

// What the script needs of the app's JavaScript API, and nothing more.
const char* const kPrelude = R"JS((function () {
  const n = __ref;
  const frames = [];
  class View {
    constructor(type, props) { this.id = n.createView(String(type), props || {}); this.listeners = []; }
    addListener(event, fn) { this.listeners.push([event, fn]); return { remove() {} }; }
    appendChild(child) { n.insertChild(this.id, child.id); }
    setProps(props) { n.setProps(this.id, props); }
    mount() { n.mount(this.id); }
    call() { return Promise.resolve(); }
  }
  globalThis.Tarn = {
    createView(type, props, children) {
      const v = new View(type, props);
      for (const c of children || []) v.appendChild(c);
      return v;
    },
    log(text) { n.log(String(text)); },
  };
  globalThis.requestAnimationFrame = (fn) => { frames.push(fn); if (frames.length === 1) n.requestFrame(); };
  globalThis.__refFrame = (now) => { for (const fn of frames.splice(0)) fn(now); };
})();)JS";

using Props = std::map<std::string, QByteArray>; // string props as UTF-8, others as JSON

struct Host {
    QPlainTextEdit* edit = nullptr;
    QObject* jsAnchor = nullptr; // lives on the JavaScript thread
    JSContextGroupRef group = nullptr;
    JSGlobalContextRef ctx = nullptr;
    std::map<int, std::pair<std::string, Props>> views; // main thread
    int nextId = 1;                                     // JavaScript thread
};
Host host;

void onMain(std::function<void()> fn) { QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection); }
void onJs(std::function<void()> fn) { QMetaObject::invokeMethod(host.jsAnchor, std::move(fn), Qt::QueuedConnection); }

QByteArray utf8(JSContextRef ctx, JSValueRef v) {
    JSStringRef s = JSValueToStringCopy(ctx, v, nullptr);
    if (!s) return {};
    QByteArray out =
        QString::fromRawData(reinterpret_cast<const QChar*>(JSStringGetCharactersPtr(s)), JSStringGetLength(s))
            .toUtf8();
    out.squeeze(); // the conversion reserves three bytes a unit
    JSStringRelease(s);
    return out;
}

Props readProps(JSContextRef ctx, JSValueRef value) {
    Props props;
    JSObjectRef object = JSValueIsObject(ctx, value) ? JSValueToObject(ctx, value, nullptr) : nullptr;
    if (!object) return props;
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
    for (size_t i = 0, n = JSPropertyNameArrayGetCount(names); i < n; ++i) {
        JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
        JSValueRef v = JSObjectGetProperty(ctx, object, name, nullptr);
        QByteArray text;
        if (JSValueIsString(ctx, v)) {
            text = utf8(ctx, v);
        } else if (JSStringRef json = JSValueCreateJSONString(ctx, v, 0, nullptr)) {
            text = utf8(ctx, JSValueMakeString(ctx, json));
            JSStringRelease(json);
        }
        const QString key = QString::fromRawData(reinterpret_cast<const QChar*>(JSStringGetCharactersPtr(name)),
                                                 JSStringGetLength(name));
        props[key.toStdString()] = std::move(text);
    }
    JSPropertyNameArrayRelease(names);
    return props;
}

// The screenplay's element texts, one a line, as the bare reference shows them.
void show(const Props& props) {
    const auto it = props.find("elementsJson");
    if (it == props.end()) return;
    QString text;
    {
        const QJsonArray elements = QJsonDocument::fromJson(it->second).array();
        for (const auto& e : elements) {
            text += e.toObject().value("text").toString();
            text += '\n';
        }
    }
    host.edit->setPlainText(text);
    // Keys from here on, not the text just set.
    QObject::connect(host.edit->document(), &QTextDocument::contentsChange, [](int, int, int added) {
        if (added > 0) {
            std::printf("hosted-text: typed\n");
            std::fflush(stdout);
        }
    });
}

JSValueRef jsCreateView(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
    const int id = host.nextId++;
    std::string type = argc > 0 ? utf8(ctx, argv[0]).toStdString() : std::string();
    Props props = readProps(ctx, argc > 1 ? argv[1] : JSValueMakeUndefined(ctx));
    onMain([id, type = std::move(type), props = std::move(props)]() mutable {
        if (type == "TarnScreenplayView") show(props);
        host.views[id] = {std::move(type), std::move(props)};
    });
    return JSValueMakeNumber(ctx, id);
}

JSValueRef jsSetProps(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
    const int id = argc > 0 ? static_cast<int>(JSValueToNumber(ctx, argv[0], nullptr)) : 0;
    Props props = readProps(ctx, argc > 1 ? argv[1] : JSValueMakeUndefined(ctx));
    onMain([id, props = std::move(props)]() mutable {
        for (auto& [k, v] : props) host.views[id].second[k] = std::move(v);
    });
    return JSValueMakeUndefined(ctx);
}

JSValueRef jsNothing(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    return JSValueMakeUndefined(ctx);
}

JSValueRef jsMount(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    onMain([] { host.edit->show(); });
    return JSValueMakeUndefined(ctx);
}

JSValueRef jsLog(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
    if (argc > 0) {
        std::printf("%s\n", utf8(ctx, argv[0]).constData());
        std::fflush(stdout);
    }
    return JSValueMakeUndefined(ctx);
}

void runFrame() {
    JSStringRef name = JSStringCreateWithUTF8CString("__refFrame");
    JSValueRef fn = JSObjectGetProperty(host.ctx, JSContextGetGlobalObject(host.ctx), name, nullptr);
    JSStringRelease(name);
    if (JSObjectRef f = JSValueIsObject(host.ctx, fn) ? JSValueToObject(host.ctx, fn, nullptr) : nullptr) {
        JSValueRef now = JSValueMakeNumber(host.ctx, 0);
        JSObjectCallAsFunction(host.ctx, f, nullptr, 1, &now, nullptr);
    }
}

JSValueRef jsRequestFrame(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    onMain([] { QTimer::singleShot(16, qApp, [] { onJs(runFrame); }); });
    return JSValueMakeUndefined(ctx);
}

void define(JSObjectRef on, const char* name, JSObjectCallAsFunctionCallback fn) {
    JSStringRef s = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(host.ctx, on, s, JSObjectMakeFunctionWithCallback(host.ctx, s, fn), kJSPropertyAttributeNone,
                        nullptr);
    JSStringRelease(s);
}

void evaluate(JSStringRef script, const char* url) {
    JSStringRef u = JSStringCreateWithUTF8CString(url);
    JSValueRef exception = nullptr;
    JSEvaluateScript(host.ctx, script, nullptr, u, 1, &exception);
    JSStringRelease(u);
    JSStringRelease(script);
    if (exception) std::printf("hosted-text: the script failed: %s\n", utf8(host.ctx, exception).constData());
    std::fflush(stdout);
}

// On the JavaScript thread: the engine, the API, then the bundle.
void startEngine(const QString& bundle) {
    host.group = JSContextGroupCreate();
    host.ctx = JSGlobalContextCreateInGroup(host.group, nullptr);
    JSObjectRef ref = JSObjectMake(host.ctx, nullptr, nullptr);
    define(ref, "createView", jsCreateView);
    define(ref, "setProps", jsSetProps);
    define(ref, "insertChild", jsNothing);
    define(ref, "mount", jsMount);
    define(ref, "log", jsLog);
    define(ref, "requestFrame", jsRequestFrame);
    JSStringRef name = JSStringCreateWithUTF8CString("__ref");
    JSObjectSetProperty(host.ctx, JSContextGetGlobalObject(host.ctx), name, ref, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
    evaluate(JSStringCreateWithUTF8CString(kPrelude), "prelude.js");
    JSStringRef script = nullptr;
    {
        QFile file(bundle);
        if (!file.open(QIODevice::ReadOnly)) {
            std::printf("hosted-text: no bundle\n");
            std::fflush(stdout);
            return;
        }
        const QString source = QString::fromUtf8(file.readAll());
        script = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(source.utf16()), source.size());
    }
    evaluate(script, "main.jsbundle");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <bundle>\n", argv[0]);
        return 2;
    }
    // Blocks freed go back to the system at a fixed size, as the app keeps
    // its bundle's copies out of the heap: the reference holds no more than it uses.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    QApplication app(argc, argv);
    WTF::initializeMainThread();
    QPlainTextEdit edit;
    QFont f("Courier Prime");
    f.setPointSizeF(12);
    edit.setFont(f);
    edit.resize(kWidth, kHeight);
    host.edit = &edit;

    QThread js;
    js.setObjectName("hosted-text.js");
    host.jsAnchor = new QObject;
    host.jsAnchor->moveToThread(&js);
    js.start();
    onJs([bundle = QString::fromLocal8Bit(argv[1])] { startEngine(bundle); });
    const int code = app.exec();
    QMetaObject::invokeMethod(
        host.jsAnchor,
        [] {
            JSGlobalContextRelease(host.ctx);
            JSContextGroupRelease(host.group);
        },
        Qt::BlockingQueuedConnection);
    js.quit();
    js.wait();
    delete host.jsAnchor;
    return code;
}
