#pragma once
// Internal: the object JavaScript's prelude talks to. Lives on the JavaScript thread.
#include <QJSEngine>
#include <QJSValue>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

#include "host/js_queue.h"

namespace tarn::host {

// The JavaScript thread as the context's queue sees it: tasks run in the
// thread of `anchor`, which lives there.
JsThreadTarget threadTargetOf(QObject* anchor);

class ModuleHost;

struct JsContext; // shared between threads; see js_runtime.cpp

class JsBridge : public QObject {
    Q_OBJECT
public:
    JsBridge(std::shared_ptr<JsContext> ctx, std::shared_ptr<ModuleHost> host);
    ~JsBridge() override;

    Q_INVOKABLE QString describe() const;
    Q_INVOKABLE QString callSync(const QString& module, const QString& function, const QString& argsJson);
    Q_INVOKABLE void callAsync(const QString& module, const QString& function, const QString& argsJson, int promiseId);
    // The new view's id; -1 for an unknown type, 0 for props over the size bound.
    Q_INVOKABLE int createView(const QString& type, const QString& propsJson);
    // False when the props are over the size bound (nothing is applied).
    Q_INVOKABLE bool setProps(int viewId, const QString& propsJson);
    Q_INVOKABLE void callView(int viewId, const QString& function, const QString& argsJson, int promiseId);
    Q_INVOKABLE void mountView(int viewId, int promiseId);
    Q_INVOKABLE void destroyView(int viewId);
    // "" when the props suit the view type; otherwise {"code", "message"} as JSON (also logged).
    Q_INVOKABLE QString checkProps(const QString& type, const QString& propsJson);
    Q_INVOKABLE void insertChild(int parentId, int childId, int index);
    Q_INVOKABLE void removeChild(int parentId, int childId);
    Q_INVOKABLE void startTimer(int timerId, double ms, bool repeat);
    // Asks for one animation frame (__tarnFrame runs at the next display frame while the window shows).
    Q_INVOKABLE void requestFrame();
    Q_INVOKABLE void stopTimer(int timerId);
    Q_INVOKABLE void listenerAdded(const QString& module, const QString& event);
    Q_INVOKABLE void listenerRemoved(const QString& module, const QString& event);
    Q_INVOKABLE void log(const QString& level, const QString& message);

    // JavaScript-thread side of settling and emitting.
    void settle(int promiseId, bool ok, const QString& json);
    void emitEvent(const QString& key, const QString& json);
    void runFrame(double timestampMs);

    void setFunctions(QJSValue settleFn, QJSValue emitFn, QJSValue timerFn, QJSValue frameFn);
    void reportException(const QJSValue& result, const char* where);

private:
    std::shared_ptr<JsContext> ctx_;
    std::shared_ptr<ModuleHost> host_;
    QJSValue settleFn_, emitFn_, timerFn_, frameFn_;
    int nextViewId_ = 1;
    std::map<int, QTimer*> timers_; // children of the bridge
};

} // namespace tarn::host
