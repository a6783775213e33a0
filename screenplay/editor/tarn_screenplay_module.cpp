/*
 * Declares a native module with one view and wires that view to the host. Each prop handler turns
 * one Json value into a C++ value and passes it to a single setter; after a batch of props, the
 * updated hook calls commitProps. The view function hands its text to runCommand. A platform
 * factory kept by the module gives each new view its layout host and pasteboard.
 */
#include "editor/tarn_screenplay_module.h"

#include "editor/sp_fixed_layout_host.h"

namespace tarn {

using host::ArgType;
using V = TarnScreenplayView;

TarnScreenplayModule::TarnScreenplayModule() {
    // Created outside the lambda, so each call of the factory hands out the same pasteboard; made
    // inside, every view would get its own. The captured shared_ptr keeps it alive as long as a
    // copy of the factory exists.
    auto pasteboard = std::make_shared<SPMemoryPasteboard>();
    factory_ = [pasteboard] {
        SPEditorPlatform p;
        // A layout host belongs to one view, so each call makes a new one and gives its ownership
        // away with the platform.
        p.host = std::make_unique<SPFixedLayoutHost>();
        p.pasteboard = pasteboard;
        return p;
    };
}

host::ModuleDefinition TarnScreenplayModule::definition() {
    auto string = [](const Json& j) { return j.get<std::string>(); };
    // The view maker captures a copy of the factory, not `this`, so a definition can go on
    // creating views without reaching back into the module object.
    return host::ModuleDefinition("TarnScreenplay")
        .view<V>(
            "TarnScreenplayView", [factory = factory_] { return std::make_unique<V>(factory()); },
            [string](host::ViewBuilder<V>& v) {
                // The names come from the view class itself, so the declared events have a single
                // source.
                v.events(V::eventNames())
                    .prop("elementsJson", ArgType::String,
                          [string](V& view, const Json& j) { view.setElementsJson(string(j)); })
                    .prop("revision", ArgType::String,
                          [string](V& view, const Json& j) { view.setRevision(string(j)); })
                    .prop("layoutJson", ArgType::String,
                          [string](V& view, const Json& j) { view.setLayoutJson(string(j)); })
                    .prop("smartTypeJson", ArgType::String,
                          [string](V& view, const Json& j) { view.setSmartTypeJson(string(j)); })
                    .prop("format", ArgType::String, [string](V& view, const Json& j) { view.setFormat(string(j)); })
                    .prop("zoom", ArgType::Number, [](V& view, const Json& j) { view.setZoom(j.get<double>()); })
                    .prop("readOnly", ArgType::Bool, [](V& view, const Json& j) { view.setReadOnly(j.get<bool>()); })
                    .prop("viewMode", ArgType::String,
                          [string](V& view, const Json& j) { view.setViewMode(string(j)); })
                    .prop("colorScheme", ArgType::String,
                          [string](V& view, const Json& j) { view.setColorScheme(string(j)); })
                    .prop("contentInsetTop", ArgType::Number,
                          [](V& view, const Json& j) { view.setContentInsetTop(j.get<double>()); })
                    .prop("contentInsetBottom", ArgType::Number,
                          [](V& view, const Json& j) { view.setContentInsetBottom(j.get<double>()); })
                    .prop("contentInsetLeft", ArgType::Number,
                          [](V& view, const Json& j) { view.setContentInsetLeft(j.get<double>()); })
                    .prop("contentInsetRight", ArgType::Number,
                          [](V& view, const Json& j) { view.setContentInsetRight(j.get<double>()); })
                    .prop("typeShortcutsInMenu", ArgType::Bool,
                          [](V& view, const Json& j) { view.setTypeShortcutsInMenu(j.get<bool>()); })
                    .prop("highlightIds", ArgType::StringArray,
                          [](V& view, const Json& j) { view.setHighlightIds(j.get<std::vector<std::string>>()); })
                    .prop("quoteEnabled", ArgType::Bool,
                          [](V& view, const Json& j) { view.setQuoteEnabled(j.get<bool>()); })
                    .onPropsUpdated([](V& view) { view.commitProps(); })
                    .asyncFunction("command", {host::arg(ArgType::String)},
                                   [](V& view, const host::Args& args, host::Promise promise) {
                                       // The promise settles as soon as runCommand returns, and
                                       // carries no value. It tells the caller that the command
                                       // was handed over; an edit it causes is reported
                                       // separately, by events such as onEditorPatch.
                                       view.runCommand(args.string(0));
                                       promise.resolve();
                                   });
            });
}

} // namespace tarn
