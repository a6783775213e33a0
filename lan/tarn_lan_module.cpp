/*
 * Binds the LAN engine to JavaScript. probe, uploadChunk and download unpack positional arguments,
 * call the lan function of the same name and settle the promise from its callback. Events take
 * another way, through bridge_ to target_ and on to sendEvent, which the destructor cuts by
 * detaching. Bad offsets, lengths and header dictionaries are rejected before the engine is
 * called.
 */
#include "lan/tarn_lan_module.h"

#include <optional>

#include "core/json_fields.h"
#include "core/utf.h"
#include "lan/chunk_arguments.h"
#include "lan/lan_events.h"
#include "lan/lan_probe.h"
#include "lan/lan_transfers.h"

namespace tarn::lan {

namespace {
using host::ArgType;

// Despite the name, a fraction is not refused here: 1.5 is handed on for chunkRangeFromNumbers to
// judge. An empty result stands for a value that is no number.
std::optional<double> wholeNumberArg(const Json& v) {
    if (!v.is_number()) return std::nullopt; // NaN and infinities cross as null
    return v.get<double>();
}

// A payload that could not be built drops the event without a report to the caller.
void send(const LanEventBridge& bridge, const std::string& event, json::JsonResult<Json> payload) {
    if (!payload) return;
    bridge.send([&](LanEventTarget& t) { t.send(event, *payload); });
}

// The callback shares ownership of the bridge and knows nothing of the module, so a transfer may
// still call it after the module is gone.
ProgressCallback progressTo(std::shared_ptr<LanEventBridge> bridge, std::string id) {
    return [bridge = std::move(bridge), id = std::move(id)](std::int64_t bytes, std::int64_t total) {
        send(*bridge, "onProgress", ProgressEvent::of(id, bytes, total).toJson());
    };
}

// Unset fields are left out instead of being sent as null, so JavaScript sees undefined for them.
Json probeRecord(const ProbeOutcome& o) {
    Json r{{"ok", o.ok}};
    if (o.latencyMs) r["latencyMs"] = *o.latencyMs;
    if (o.error) r["error"] = *o.error;
    return r;
}

// Headers as a dictionary of texts; anything else is a bad header.
LanResult<HeaderList> headersArg(const Json& v) {
    HeaderList headers;
    // Null means no headers, while an array or a number is refused below.
    if (v.is_null()) return headers;
    if (!v.is_object()) return unexpected(invalidArgument(msg::kBadHeader));
    for (const auto& [name, value] : v.items()) {
        if (!value.is_string()) return unexpected(invalidArgument(msg::kBadHeader));
        headers.emplace_back(name, value.get<std::string>());
    }
    return headers;
}
} // namespace

TarnLanModule::TarnLanModule() : TarnLanModule(makeSystemPathSource()) {}

// core_ is given pathQueue_, so the queue has to stay declared before it: members are built in
// that order and destroyed in reverse.
TarnLanModule::TarnLanModule(std::unique_ptr<LanPathSource> source)
    : core_(std::make_unique<LanCore>(pathQueue_, std::move(source))) {
    const auto now = std::filesystem::file_time_type::clock::now();
    // Both sweeps run inside the constructor, before a transfer can be started through this
    // module, and measure age against the same moment.
    sweepPartFolder(now);
    sweepDownloadLeftovers(now);
    target_ = std::make_shared<LanEventTarget>();
    // The lambda holds a bare this, which is why the destructor has to detach the target before
    // the module goes away.
    target_->send = [this](const std::string& e, const Json& p) { sendEvent(e, p); };
    bridge_->attach(target_);
}

TarnLanModule::~TarnLanModule() {
    bridge_->detach();
    core_->shutdown();
}

void TarnLanModule::startInterfaceEvents() {
    // The watcher's handler holds the bridge weakly, so it does not keep it alive; once the bridge
    // is gone, a change is ignored.
    std::weak_ptr<LanEventBridge> weak = bridge_;
    core_->watcher().setOnChange([weak](LanLink link) {
        if (auto bridge = weak.lock())
            send(*bridge, "onInterfaceChange", InterfaceChangeEvent{std::string(rawValue(link))}.toJson());
    });
    // Started after the handler is set, so that the first report already finds it.
    core_->watcher().start();
}

// Resolves for a failed probe too: the failure arrives as a record with ok false and an error, not
// as a rejection.
void TarnLanModule::probe(const host::Args& a, host::Promise p) {
    lan::probe(*core_, a.string(0), a.integer(1), a.string(2), a.integer(3),
               [p](ProbeOutcome o) { p.resolve(probeRecord(o)); });
}

// Offset, length and headers are declared as Any in definition, so a null made from NaN gets as
// far as these checks and is refused with the module's own error. The range is judged first, so a
// call with both a bad range and bad headers reports the range.
void TarnLanModule::uploadChunk(const host::Args& a, host::Promise p) {
    auto range = chunkRangeFromNumbers(wholeNumberArg(a[3]), wholeNumberArg(a[4]));
    if (!range) return p.reject(exception(range.error()));
    auto headers = headersArg(a[5]);
    if (!headers) return p.reject(exception(headers.error()));
    const std::string id = a.string(0);
    lan::uploadChunk(*core_, id, a.string(1), a.string(2), *range, *headers, a.string(6), progressTo(bridge_, id),
                     [p](LanResult<LanHTTPResult> r) {
                         if (!r) return p.reject(exception(r.error()));
                         // Invalid UTF-8 in the answer becomes U+FFFD.
                         p.resolve(Json{{"status", r->status}, {"body", utf16ToUtf8(utf8ToUtf16(r->body))}});
                     });
}

void TarnLanModule::download(const host::Args& a, host::Promise p) {
    const std::string id = a.string(0);
    lan::download(*core_, id, a.string(1), a.string(2), a.string(3), progressTo(bridge_, id),
                  [p](LanResult<LanHTTPResult> r) {
                      if (!r) return p.reject(exception(r.error()));
                      // Without a file URL the uri is an empty string, so its type stays the same
                      // for JavaScript.
                      p.resolve(Json{{"status", r->status}, {"uri", r->fileURL.value_or("")}});
                  });
}

// The argument lists must match the positions the handlers read: uploadChunk reads up to
// a.string(6), hence seven entries. The observing hooks belong to onInterfaceChange, so listening
// to onProgress does not start the watcher.
host::ModuleDefinition TarnLanModule::definition() {
    using host::arg;
    return host::ModuleDefinition("TarnLan")
        .constant("available", true)
        .events({"onProgress", "onInterfaceChange"})
        .onStartObserving("onInterfaceChange", [this] { startInterfaceEvents(); })
        .onStopObserving("onInterfaceChange", [this] { core_->watcher().setOnChange(nullptr); })
        .asyncFunction(
            "probe", {arg(ArgType::String), arg(ArgType::Integer), arg(ArgType::String), arg(ArgType::Integer)},
            [this](const host::Args& a, host::Promise p) { probe(a, std::move(p)); }, host::Queue::Background)
        .asyncFunction(
            "uploadChunk",
            {arg(ArgType::String), arg(ArgType::String), arg(ArgType::String), arg(ArgType::Any), arg(ArgType::Any),
             arg(ArgType::Any), arg(ArgType::String)},
            [this](const host::Args& a, host::Promise p) { uploadChunk(a, std::move(p)); }, host::Queue::Background)
        .asyncFunction(
            "download", {arg(ArgType::String), arg(ArgType::String), arg(ArgType::String), arg(ArgType::String)},
            [this](const host::Args& a, host::Promise p) { download(a, std::move(p)); }, host::Queue::Background)
        .function("cancel", {arg(ArgType::String)},
                  [this](const host::Args& a) -> Expected<Json, host::ModuleError> {
                      core_->cancel(a.string(0));
                      return Json(nullptr);
                  })
        .asyncFunction(
            "getInterfaceType", {},
            [this](const host::Args&, host::Promise p) {
                core_->watcher().current([p](LanLink link) { p.resolve(std::string(rawValue(link))); });
            },
            host::Queue::Background);
}

} // namespace tarn::lan
