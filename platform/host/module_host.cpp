/*
 * Joins native modules and their views to JavaScript: it creates both, passes calls and props in,
 * and passes events out through the listener. create asks the registered factories for modules and
 * stores their definitions; calls are then looked up by module and function name, checked against
 * the declared arguments and run on the JavaScript thread, the main queue, the pool or the
 * module's serial queue. Views live in views_ under ids the caller chooses and are created,
 * changed and destroyed on the main thread. Event sinks and queued work hold the host weakly, so
 * they do not keep it alive while idle.
 */
#include "host/module_host.h"

#include "core/json_fields.h"
#include "core/logger.h"
#include "core/scheduler.h"

namespace tarn::host {

namespace {
const Logger& log() {
    static const Logger l("cz.tarn.app", "host");
    return l;
}
} // namespace

std::shared_ptr<ModuleHost> ModuleHost::create(ModuleRegistry& registry, Listener listener) {
    // A pool task or the JavaScript thread may hold the last reference; the host goes on the main thread.
    std::shared_ptr<ModuleHost> host(new ModuleHost(), [](ModuleHost* h) {
        // Once the last reference is gone the weak pointers have expired, so event sinks and
        // queued work already see the host as gone while its deletion waits for the main queue.
        if (mainQueue().isMainThread())
            delete h;
        else
            onMain([h] { delete h; });
    });
    // Creation may happen on another thread than the calls; detached, the checker binds to the
    // thread that first reaches callSync.
    TARN_DETACH_FROM_SEQUENCE(host->jsSequence_);
    host->listener_ = std::move(listener);
    host->commonProps_ = registry.commonViewProps();
    std::weak_ptr<ModuleHost> weak = host;
    for (auto& [name, factory] : registry.modules()) {
        auto instance = factory();
        // A factory may answer null; its module is then left out of the host.
        if (!instance) continue;
        // On the heap, so that raw pointers to it, as in the sink below, stay good when modules_
        // grows and moves its entries.
        auto def = std::make_unique<ModuleDefinition>(instance->definition());
        const ModuleDefinition* d = def.get();
        std::string moduleName = d->name();
        instance->setEventSink([weak, d, moduleName](const std::string& event, const Json& payload) {
            auto h = weak.lock();
            if (!h) return;
            if (!d->hasEvent(event)) {
                log().error("Modul ", moduleName, " poslal nedeklarovanou událost ", event);
                return;
            }
            if (h->listener_.moduleEvent) h->listener_.moduleEvent(moduleName, event, payload);
        });
        host->modules_.push_back(
            Entry{moduleName, std::move(instance), std::move(def), std::make_unique<SerialQueue>(host->pool_)});
    }
    return host;
}

// The order matters: modules are told first, while everything still exists; then the pool is shut
// down, views are unmounted and destroyed, and the modules go last.
ModuleHost::~ModuleHost() {
    TARN_DCHECK_ON_MAIN_THREAD();
    for (auto& e : modules_)
        if (e.instance) e.instance->willTearDown();
    // Background work finishes while every module is still there.
    pool_.shutdown();
    // Views next: they may refer to their module.
    for (auto& [id, v] : views_)
        if (root_) root_->unmount(*v.view);
    views_.clear();
    // Newest first, so a module is destroyed before those created ahead of it. Only the instances
    // are reset; the definitions outlive this loop.
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) it->instance.reset();
}

Json ModuleHost::describe() const {
    Json mods = Json::array();
    for (const auto& e : modules_) {
        Json fns = Json::array();
        for (const auto& [name, f] : e.definition->functions()) fns.push_back({{"name", name}, {"async", f.async}});
        Json views = Json::array();
        for (const auto& v : e.definition->views()) {
            Json vf = Json::array();
            for (const auto& [fname, f] : v.functions) vf.push_back(fname);
            Json props = Json::array();
            for (const auto& [pname, p] : v.props) props.push_back(pname);
            views.push_back({{"name", v.name}, {"events", v.events}, {"functions", vf}, {"props", props}});
        }
        // Names only: computing a value here would start the very work a lazy constant puts off.
        Json lazy = Json::array();
        for (const auto& [name, compute] : e.definition->lazyConstants()) lazy.push_back(name);
        mods.push_back({{"name", e.name},
                        {"constants", e.definition->constants()},
                        {"lazyConstants", lazy},
                        {"functions", fns},
                        {"events", e.definition->events()},
                        {"views", views}});
    }
    return Json{{"modules", mods}};
}

const ModuleHost::Entry* ModuleHost::entry(const std::string& name) const {
    for (const auto& e : modules_)
        if (e.name == name) return &e;
    return nullptr;
}

NativeModule* ModuleHost::module(const std::string& name) const {
    const Entry* e = entry(name);
    return e ? e->instance.get() : nullptr;
}

const ModuleDefinition* ModuleHost::definition(const std::string& name) const {
    const Entry* e = entry(name);
    return e ? e->definition.get() : nullptr;
}

const ViewDefinition* ModuleHost::viewDefinition(const std::string& type) const {
    // "Module.View" names the module, for two modules with a view of the same name;
    // a bare name is the first module's that declares it.
    if (const auto dot = type.find('.'); dot != std::string::npos) {
        // Splits at the first dot: "Maps.Pin" is view "Pin" of module "Maps", and "a.b.c" is view
        // "b.c" of module "a". A name with a dot does not fall back to the search below.
        const Entry* e = entry(type.substr(0, dot));
        return e ? e->definition->view(type.substr(dot + 1)) : nullptr;
    }
    for (const auto& e : modules_)
        if (const ViewDefinition* v = e.definition->view(type)) return v;
    return nullptr;
}

ModuleError argumentsTooLarge(const std::string& function) {
    return ModuleError{"ERR_ARGUMENTS", "Funkce " + function + " dostala příliš velké argumenty (nejvýše " +
                                            std::to_string(kMaxArgumentsLength) + " znaků)."};
}

namespace {
ModuleError unknownFunction(const std::string& module, const std::string& function) {
    return ModuleError{"ERR_NO_FUNCTION", "Modul " + module + " nemá funkci " + function + "."};
}
} // namespace

// A lazy value is computed on the first successful read and answered from lazyValues_ after that.
// Plain constants are not found here; describe carries them.
Expected<Json, ModuleError> ModuleHost::constant(const std::string& module, const std::string& name) {
    const ModuleDefinition* d = definition(module);
    if (!d) return unexpected(ModuleError{"ERR_NO_MODULE", "Neznámý modul " + module + "."});
    auto compute = d->lazyConstants().find(name);
    if (compute == d->lazyConstants().end())
        return unexpected(ModuleError{"ERR_NO_CONSTANT", "Modul " + module + " nemá konstantu " + name + "."});
    // Held through the computation, so a reader on another thread waits for the value instead of
    // computing it twice.
    std::lock_guard lock(constantsMutex_);
    // The newline keeps joined keys apart: module "ab" with "c" and module "a" with "bc" would
    // otherwise share one. fresh is true just when the key had no entry yet.
    auto [it, fresh] = lazyValues_.try_emplace(module + '\n' + name);
    if (fresh) {
        try {
            it->second = compute->second();
        } catch (const std::exception& e) {
            // Without this the empty entry would stay and the next read would dereference it as a
            // value; erased, the next read computes again.
            lazyValues_.erase(it);
            log().error("Konstanta ", module, ".", name, " selhala: ", e.what());
            return unexpected(ModuleError{"ERR_NATIVE", "Nativní funkce selhala."});
        }
    }
    return *it->second;
}

Expected<Json, ModuleError> ModuleHost::callSync(const std::string& module, const std::string& function,
                                                 const Json& args) {
    TARN_DCHECK_CALLED_ON_VALID_SEQUENCE(jsSequence_);
    const ModuleDefinition* d = definition(module);
    if (!d) return unexpected(ModuleError{"ERR_NO_MODULE", "Neznámý modul " + module + "."});
    const FunctionDefinition* f = d->function(function);
    // An asynchronous function called synchronously is answered as unknown, and callAsync does the
    // reverse.
    if (!f || f->async) return unexpected(unknownFunction(module, function));
    auto checked = checkArgs(module + "." + function, f->args, args);
    if (!checked) {
        log().error(checked.error().message); // as a prop of the wrong type is
        return unexpected(checked.error());
    }
    try {
        return f->sync(*checked);
    } catch (const std::exception& e) {
        log().error("Funkce ", module, ".", function, " selhala: ", e.what());
        return unexpected(ModuleError{"ERR_NATIVE", "Nativní funkce selhala."});
    }
}

// Refusals go through the promise, so the caller has one place to wait for the answer. The
// arguments are checked on the calling thread, before anything is queued.
void ModuleHost::callAsync(const std::string& module, const std::string& function, const Json& args, Promise promise) {
    const ModuleDefinition* d = definition(module);
    if (!d) return promise.reject("ERR_NO_MODULE", "Neznámý modul " + module + ".");
    const FunctionDefinition* f = d->function(function);
    if (!f || !f->async) return promise.reject(unknownFunction(module, function));
    auto checked = checkArgs(module + "." + function, f->args, args);
    if (!checked) {
        log().error(checked.error().message);
        return promise.reject(checked.error());
    }
    // Work still queued when the host goes is refused, except serial work: it is
    // what JavaScript handed over in order (a storage write among it), and the
    // host's end waits for it with every module still there.
    const bool keptToTheEnd = f->queue == Queue::Serial;
    // The closure owns the checked arguments and a copy of the promise. If a queue discards it
    // unrun, that copy goes too, and once no other is left the promise rejects itself as
    // ERR_UNSETTLED.
    auto run = [weak = weak_from_this(), keptToTheEnd, f, args = std::move(*checked), promise,
                name = module + "." + function] {
        // When the lock succeeds, self keeps the host, and with it the definition f points into,
        // alive during the call. Serial work that finds the host expired relies on the
        // destructor's wait for the pool instead.
        auto self = weak.lock();
        if (!self && !keptToTheEnd) return promise.reject("ERR_GONE", "Modul už neexistuje.");
        try {
            f->asyncFn(args, promise);
        } catch (const std::exception& e) {
            log().error("Funkce ", name, " selhala: ", e.what());
            // Does nothing if the function had settled the promise before it threw.
            promise.reject("ERR_NATIVE", "Nativní funkce selhala.");
        }
    };
    switch (f->queue) {
    case Queue::Main: return onMain(std::move(run));
    case Queue::Background: return pool_.post(std::move(run));
    case Queue::Serial: return entry(module)->serial->post(std::move(run));
    }
}

// Counts listeners per module and per event in one map. Adding event A and then B to a module
// takes the module's count to 1 and then 2, so its own hook starts once, while A and B both reach
// 1 and start their hooks.
void ModuleHost::listenerAdded(const std::string& module, const std::string& event) {
    bool moduleEdge, eventEdge = false;
    {
        std::lock_guard lock(listenersMutex_);
        moduleEdge = ++listeners_[module] == 1;
        if (!event.empty()) eventEdge = ++listeners_[module + '\n' + event] == 1;
    }
    runHook(module, event, moduleEdge, eventEdge, true);
}

void ModuleHost::listenerRemoved(const std::string& module, const std::string& event) {
    bool moduleEdge = false, eventEdge = false;
    {
        std::lock_guard lock(listenersMutex_);
        auto it = listeners_.find(module);
        // A removal with no listener counted is ignored, so the count cannot pass below zero and
        // spoil the next first-listener edge.
        if (it == listeners_.end() || it->second == 0) return;
        moduleEdge = --it->second == 0;
        if (!event.empty()) {
            auto e = listeners_.find(module + '\n' + event);
            if (e != listeners_.end() && e->second > 0) eventEdge = --e->second == 0;
        }
    }
    runHook(module, event, moduleEdge, eventEdge, false);
}

// Looks up the hooks for the edges found under the lock and posts them to the main queue together,
// the module's before the event's, for stopping as well as starting. An undeclared hook is empty;
// with two empty ones nothing is posted.
void ModuleHost::runHook(const std::string& module, const std::string& event, bool moduleEdge, bool eventEdge,
                         bool start) {
    const ModuleDefinition* d = definition(module);
    if (!d) return;
    std::function<void()> forModule, forEvent;
    if (moduleEdge) forModule = start ? d->startObserving() : d->stopObserving();
    if (eventEdge) forEvent = start ? d->startObserving(event) : d->stopObserving(event);
    if (!forModule && !forEvent) return;
    onMain([weak = weak_from_this(), forModule = std::move(forModule), forEvent = std::move(forEvent)] {
        if (!weak.lock()) return;
        if (forModule) forModule();
        if (forEvent) forEvent();
    });
}

// An id already in use is refused and the existing view kept. Bad props do not fail the creation:
// setProps logs them and the view stays.
Expected<void, ModuleError> ModuleHost::createView(int id, const std::string& type, Json props) {
    TARN_DCHECK_ON_MAIN_THREAD();
    const ViewDefinition* def = viewDefinition(type);
    if (!def) return unexpected(ModuleError{"ERR_NO_VIEW", "Neznámý typ pohledu " + type + "."});
    if (views_.count(id))
        return unexpected(ModuleError{"ERR_VIEW_ID", "Pohled " + std::to_string(id) + " už existuje."});
    auto view = def->factory();
    std::weak_ptr<ModuleHost> weak = weak_from_this();
    // The sink names the view by its id and reaches the host weakly; def is read only after the
    // lock, while the host that owns the definitions is held.
    view->setEventSink([weak, def, id](const std::string& event, const Json& payload) {
        auto h = weak.lock();
        if (!h) return;
        bool declared = false;
        for (const auto& e : def->events) declared = declared || e == event;
        if (!declared) {
            log().error("Pohled ", def->name, " poslal nedeklarovanou událost ", event);
            return;
        }
        if (h->listener_.viewEvent) h->listener_.viewEvent(id, event, payload);
    });
    ViewEntry entry;
    entry.def = def;
    entry.view = std::move(view);
    // Must come before setProps, which finds the view by its id.
    views_.emplace(id, std::move(entry));
    // An empty object rather than a return, so setProps still runs the props-updated hook.
    if (!props.is_object()) props = Json::object();
    setProps(id, std::move(props));
    return {};
}

// Applies nothing and stops at the first refusal, whereas setProps logs a refusal and goes on.
Expected<void, ModuleError> ModuleHost::checkProps(const ViewDefinition& def, const Json& props) const {
    if (!props.is_object())
        return unexpected(ModuleError{"ERR_PROPS", "Vlastnosti pohledu " + def.name + " musí být objekt."});
    for (auto p = props.begin(); p != props.end(); ++p)
        if (auto ok = checkProp(def, p.key(), p.value()); !ok) return ok;
    return {};
}

Expected<void, ModuleError> ModuleHost::checkProp(const ViewDefinition& def, const std::string& key,
                                                  const Json& value) const {
    const PropDefinition* prop = def.prop(key);
    // A prop declared by the view hides a common one of the same name; setProps picks the setter
    // in the same order.
    const CommonViewProp* common = prop ? nullptr : commonProp(key);
    if (common) {
        if (auto refusal = common->check(value))
            return unexpected(ModuleError{"ERR_PROP_VALUE", "Pohled " + def.name + ": " + *refusal});
        return {};
    }
    if (!prop) return unexpected(ModuleError{"ERR_NO_PROP", "Pohled " + def.name + " nemá vlastnost " + key + "."});
    if (!propAccepts(*prop, value))
        return unexpected(ModuleError{"ERR_PROP_TYPE", "Vlastnost " + def.name + "." + key + " má být " +
                                                           argTypeName(prop->type) + ", je " + json::typeName(value) +
                                                           "."});
    return {};
}

void ModuleHost::setProps(int id, Json props) {
    TARN_DCHECK_ON_MAIN_THREAD();
    auto it = views_.find(id);
    if (it == views_.end()) {
        log().error("Vlastnosti pro neexistující pohled ", id);
        return;
    }
    const ViewDefinition* def = it->second.def;
    NativeView& view = *it->second.view;
    if (!props.is_object()) {
        log().error("Vlastnosti pohledu ", def->name, " nejsou objekt");
        return;
    }
    // Each prop on its own: a bad one is reported and the others still apply.
    for (auto p = props.begin(); p != props.end(); ++p) {
        if (auto ok = checkProp(*def, p.key(), p.value()); !ok) {
            log().error(ok.error().message);
            continue;
        }
        if (const PropDefinition* prop = def->prop(p.key()))
            prop->set(view, p.value());
        else if (const CommonViewProp* common = commonProp(p.key()))
            common->set(view, p.value());
        // Frees a large value at once rather than when the whole object goes; replacing just the
        // value leaves the iterator good.
        p.value() = nullptr; // the view holds what it kept of it
    }
    // Once per batch, also when it was empty or its props were refused.
    if (def->propsUpdated) def->propsUpdated(view);
}

void ModuleHost::callView(int id, const std::string& function, const Json& args, Promise promise) {
    TARN_DCHECK_ON_MAIN_THREAD();
    auto it = views_.find(id);
    if (it == views_.end()) return promise.reject("ERR_NO_VIEW", "Pohled už neexistuje.");
    const ViewDefinition* def = it->second.def;
    auto f = def->functions.find(function);
    if (f == def->functions.end())
        return promise.reject("ERR_NO_FUNCTION", "Pohled " + def->name + " nemá funkci " + function + ".");
    auto checked = checkArgs(def->name + "." + function, f->second.args, args);
    if (!checked) {
        log().error(checked.error().message);
        return promise.reject(checked.error());
    }
    // The checked arguments live until this call returns; a function that settles later must copy
    // what it needs of them, while its promise can be kept as it is.
    f->second.fn(*it->second.view, *checked, promise);
}

void ModuleHost::destroyView(int id) {
    TARN_DCHECK_ON_MAIN_THREAD();
    auto it = views_.find(id);
    if (it == views_.end()) return;
    // Flushed while the view is still mounted and registered; erase below destroys it.
    it->second.view->flushPending();
    if (root_) root_->unmount(*it->second.view);
    views_.erase(it);
}

// Unmounts the views but keeps them registered, so calls and props still reach them, while
// mountView answers ERR_NO_WINDOW as long as root_ is null. Clearing root_ also keeps destroyView
// and the destructor from using it.
void ModuleHost::leaveRoot() {
    TARN_DCHECK_ON_MAIN_THREAD();
    if (!root_) return;
    for (auto& [id, v] : views_) root_->unmount(*v.view);
    root_ = nullptr;
}

void ModuleHost::flushViews() {
    TARN_DCHECK_ON_MAIN_THREAD();
    for (auto& [id, v] : views_) v.view->flushPending();
}

NativeView* ModuleHost::view(int id) const {
    auto it = views_.find(id);
    return it == views_.end() ? nullptr : it->second.view.get();
}

const CommonViewProp* ModuleHost::commonProp(const std::string& name) const {
    for (const auto& p : commonProps_)
        if (p.name == name) return &p;
    return nullptr;
}

Expected<void, ModuleError> ModuleHost::insertChild(int parent, int child, std::size_t index) {
    TARN_DCHECK_ON_MAIN_THREAD();
    NativeView* p = view(parent);
    NativeView* c = view(child);
    if (!p || !c) return unexpected(ModuleError{"ERR_NO_VIEW", "Pohled už neexistuje."});
    if (p == c) return unexpected(ModuleError{"ERR_CHILD", "Pohled nelze vložit do sebe."});
    c->setFillsContainer(false); // a mounted root becoming a child stops filling the screen

    return p->insertChild(*c, index);
}

// Either view may be gone already; then nothing is done and nothing reported.
void ModuleHost::removeChild(int parent, int child) {
    TARN_DCHECK_ON_MAIN_THREAD();
    NativeView* p = view(parent);
    NativeView* c = view(child);
    if (p && c) p->removeChild(*c);
}

Expected<void, ModuleError> ModuleHost::mountView(int id) {
    TARN_DCHECK_ON_MAIN_THREAD();
    NativeView* v = view(id);
    if (!v) return unexpected(ModuleError{"ERR_NO_VIEW", "Pohled už neexistuje."});
    if (!root_) return unexpected(ModuleError{"ERR_NO_WINDOW", "Hlavní okno není k dispozici."});
    // Set on each mount, since insertChild clears it.
    v->setFillsContainer(true);
    root_->mount(*v);
    return {};
}

std::optional<int> ModuleHost::findView(const std::function<bool(NativeView&)>& accept) const {
    for (const auto& [id, entry] : views_)
        if (entry.view && accept(*entry.view)) return id;
    return std::nullopt;
}

// Unlike the sink set in createView, this does not compare the event with the view's declared
// ones; it needs just an existing view and a listener.
void ModuleHost::sendPointerEvent(int id, const std::string& event, const Json& payload) {
    if (!views_.count(id) || !listener_.viewEvent) return;
    listener_.viewEvent(id, event, payload);
}

} // namespace tarn::host
