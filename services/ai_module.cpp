/*
 * Exposes a language model to JavaScript: availability queries, one-shot generation, and chats
 * that stream text and call tools. A chat runs on the background queue and registers a run whose
 * cancelled flag the model can watch. When the model calls a tool, its thread sends onToolCall and
 * blocks in the bridge until resolveToolCall brings the answer, the chat is cancelled or the time
 * limit passes. Two mutexes guard the shared state, one for the runs and one for the waiting
 * calls, and neither is held while the other is taken.
 */
#include "services/ai_module.h"

#include <QUuid>

#include <chrono>
#include <set>

#include "core/json_fields.h"
#include "core/logger.h"

namespace tarn::services {

namespace {

// A local static is built on first use and its initialization is thread-safe, which matters
// because chats log from the background queue.
const Logger& aiLog() {
    static const Logger log("cz.tarn.app", "TarnAI");
    return log;
}

// Reads leniently: a missing or wrongly typed field keeps its default. A parameter that isn't an
// object is skipped, but an object without a name is kept, and aiToolSchema then refuses the whole
// tool.
AIToolDecl aiToolDecl(const Json& j) {
    AIToolDecl t;
    if (!j.is_object()) return t;
    if (auto it = j.find("name"); it != j.end() && it->is_string()) t.name = it->get<std::string>();
    if (auto it = j.find("description"); it != j.end() && it->is_string()) t.description = it->get<std::string>();
    if (auto it = j.find("params"); it != j.end() && it->is_array()) {
        for (const auto& pj : *it) {
            AIToolParam p;
            if (!pj.is_object()) continue;
            if (auto n = pj.find("name"); n != pj.end() && n->is_string()) p.name = n->get<std::string>();
            if (auto d = pj.find("description"); d != pj.end() && d->is_string()) p.description = d->get<std::string>();
            if (auto r = pj.find("required"); r != pj.end() && r->is_boolean()) p.required = r->get<bool>();
            t.params.push_back(std::move(p));
        }
    }
    return t;
}

} // namespace

// The code becomes the message of the ERR_TARNAI rejection, so JavaScript tells failures apart by
// these strings. Kinds not listed come out as "unknown".
std::string aiErrorCode(AIFailureKind kind) {
    switch (kind) {
    case AIFailureKind::ContextWindow: return "context";
    case AIFailureKind::AssetsUnavailable: return "assets";
    case AIFailureKind::Guardrail: return "guardrail";
    case AIFailureKind::UnsupportedLanguage: return "language";
    case AIFailureKind::RateLimited: return "rateLimited";
    case AIFailureKind::OtherGeneration: return "generation";
    case AIFailureKind::Cancelled: return "cancelled";
    default: return "unknown";
    }
}

// Builds a JSON Schema object in which each parameter is a string. One required parameter "q"
// without a description gives properties {"q": {"type": "string"}} and required ["q"].
Expected<Json, std::string> aiToolSchema(const AIToolDecl& tool) {
    if (tool.name.empty()) return unexpected(std::string("nástroj nemá jméno"));
    Json properties = Json::object();
    Json required = Json::array();
    std::set<std::string> seen;
    for (const auto& p : tool.params) {
        if (p.name.empty()) return unexpected(std::string("parametr nemá jméno"));
        // Without this check a repeated name would overwrite the earlier property and could stand
        // twice in the required list.
        if (!seen.insert(p.name).second) return unexpected("parametr " + p.name + " je dvakrát");
        Json prop{{"type", "string"}};
        if (!p.description.empty()) prop["description"] = p.description;
        properties[p.name] = std::move(prop);
        if (p.required) required.push_back(p.name);
    }
    return Json{{"title", tool.name},
                {"description", tool.description},
                {"type", "object"},
                {"properties", properties},
                {"required", required}};
}

Expected<std::string, host::ModuleError> UnavailableLanguageModel::generate(const std::string&,
                                                                            const std::optional<std::string>&) {
    return unexpected(
        host::ModuleError{"ERR_UNAVAILABLE", "Jazykový model není na tomto počítači k dispozici.", "GenerationError"});
}

// Only the kind reaches JavaScript from a failed chat, here as "assets"; the message text stays on
// the native side.
Expected<std::string, AIFailure> UnavailableLanguageModel::chat(const AIChatRun&) {
    return unexpected(
        AIFailure{AIFailureKind::AssetsUnavailable, "Jazykový model není na tomto počítači k dispozici."});
}

// Blocks the calling thread until there is an answer. The waiter is shared between the map and
// this frame, so the answer can still be read after the other side has erased the map entry.
std::string ToolCallBridge::call(const std::string& id, const std::function<void()>& send, double limitSeconds) {
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(mutex_);
        pending_[id] = waiter;
    }
    // Registered first: an answer that comes at once finds the call.
    send();
    // Locked only after send has returned: a resolve made from within send needs the same mutex
    // and would otherwise deadlock. The time limit likewise starts after sending.
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    // One condition variable serves all waiting calls, so each wake-up checks this call's own
    // answer and goes back to sleep if it was meant for another. The steady clock keeps the limit
    // independent of changes to the system time.
    answered_.wait_until(lock, deadline, [&] { return waiter->answer.has_value(); });
    if (!waiter->answer) {
        // Unanswered in time: the model reads it as cancelled and goes on.
        if (auto it = pending_.find(id); it != pending_.end() && it->second == waiter) pending_.erase(it);
        return kCancelled;
    }
    return *waiter->answer;
}

void ToolCallBridge::resolve(const std::string& id, const std::string& result) {
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(id);
        // An answer for a call that has timed out, was cancelled or was already answered finds no
        // entry and is ignored.
        if (it == pending_.end()) return;
        it->second->answer = result;
        pending_.erase(it);
    }
    answered_.notify_all();
}

void ToolCallBridge::cancelRequest(const std::string& requestId) {
    {
        std::lock_guard lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            // The request id is all before the last ':'; the UUID after it has none.
            const auto colon = it->first.rfind(':');
            // For request "r1" the key "r1:UUID" has its colon at 2 and matches, while "r10:UUID"
            // has it at 3 and doesn't. A request id that itself contains colons still works, as
            // only the last one splits the key.
            if (colon != std::string::npos && it->first.compare(0, colon, requestId) == 0 &&
                colon == requestId.size()) {
                it->second->answer = kCancelled;
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    answered_.notify_all();
}

TarnAIModule::TarnAIModule(std::shared_ptr<LanguageModel> model, double toolCallLimitSeconds)
    : model_(std::move(model)), toolCallLimit_(toolCallLimitSeconds) {
    if (!model_) model_ = std::make_shared<UnavailableLanguageModel>();
}

void TarnAIModule::willTearDown() {
    // Raised before the runs are walked. A chat registers its run first and reads this flag
    // afterwards, so one that starts during teardown is caught either by the loop or by its own
    // check.
    tornDown_ = true;
    std::vector<std::string> ids;
    {
        std::lock_guard lock(runsMutex_);
        for (auto& [id, run] : runs_) {
            run->cancelled = true;
            ids.push_back(id);
        }
    }
    // Wakes the threads blocked in tool calls, which a raised flag alone would not do. The ids
    // were collected first so that runsMutex_ is free by now.
    for (const auto& id : ids) bridge_->cancelRequest(id);
}

void TarnAIModule::finishChat(const std::string& requestId, const std::shared_ptr<Run>& run) {
    {
        std::lock_guard lock(runsMutex_);
        // Only its own run: a later chat of the same id keeps its entry.
        if (auto it = runs_.find(requestId); it != runs_.end() && it->second == run) runs_.erase(it);
    }
    bridge_->cancelRequest(requestId);
}

void TarnAIModule::cancelChat(const std::string& requestId) {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(runsMutex_);
        if (auto it = runs_.find(requestId); it != runs_.end()) {
            run = it->second;
            runs_.erase(it);
        }
    }
    // The flag lives in the shared run, so it reaches the chat even though the map entry has gone.
    // The chat then reports "cancelled" when its model returns.
    if (run) run->cancelled = true;
    bridge_->cancelRequest(requestId);
}

host::ModuleDefinition TarnAIModule::definition() {
    using host::ArgType;
    return host::ModuleDefinition("TarnAI")
        .events({"onChunk", "onToolCall"})
        .function("isAvailable", {},
                  [this](const host::Args&) -> Expected<Json, host::ModuleError> {
                      return Json(model_->availability() == "available");
                  })
        .function("availabilityReason", {},
                  [this](const host::Args&) -> Expected<Json, host::ModuleError> {
                      const std::string r = model_->availability();
                      // Passes on only the reasons JavaScript is meant to know; any other text
                      // from the model becomes "unavailable".
                      for (const char* known :
                           {"available", "deviceNotEligible", "appleIntelligenceNotEnabled", "modelNotReady"})
                          if (r == known) return Json(r);
                      return Json("unavailable");
                  })
        .function("supportsLanguage", {host::arg(ArgType::String)},
                  [this](const host::Args& a) -> Expected<Json, host::ModuleError> {
                      return Json(model_->supportsLocale(a.string(0)));
                  })
        .asyncFunction(
            "generate", {host::arg(ArgType::String), host::optionalArg(ArgType::String)},
            [this](const host::Args& a, host::Promise p) {
                std::optional<std::string> instructions;
                // An empty instruction text counts as none, the same as leaving the argument out.
                if (a.size() > 1 && a[1].is_string() && !a[1].get<std::string>().empty())
                    instructions = a[1].get<std::string>();
                auto r = model_->generate(a.string(0), instructions);
                if (!r) return p.reject(r.error());
                p.resolve(Json(*r));
            },
            host::Queue::Background)
        .asyncFunction(
            "chat",
            {host::arg(ArgType::String), host::arg(ArgType::String), host::arg(ArgType::String),
             host::arg(ArgType::Array)},
            [this](const host::Args& a, host::Promise p) {
                const std::string requestId = a.string(0);
                // A fresh object for each chat. Its address tells finishChat whether the entry
                // under this id is still its own.
                auto run = std::make_shared<Run>();
                std::shared_ptr<Run> replaced;
                {
                    std::lock_guard lock(runsMutex_);
                    // For a new id the map creates an empty slot, so `replaced` is null; for an id
                    // in use it takes over the earlier run, which is ended below, outside the
                    // lock.
                    auto& slot = runs_[requestId];
                    replaced = std::move(slot);
                    slot = run;
                }
                if (tornDown_) run->cancelled = true;
                // A second chat of one id ends the first.
                if (replaced) {
                    replaced->cancelled = true;
                    bridge_->cancelRequest(requestId);
                }
                AIChatRun chat;
                chat.prompt = a.string(1);
                chat.instructions = a.string(2);
                // A plain pointer into the run. It stays valid because the local shared_ptr holds
                // the run until the model has returned, even if cancelChat removes the map entry
                // meanwhile.
                chat.cancelled = &run->cancelled;
                chat.snapshot = [this, requestId](const std::string& text) {
                    sendEvent("onChunk", Json{{"requestId", requestId}, {"text", text}});
                };
                for (const auto& tj : a[3]) {
                    const AIToolDecl decl = aiToolDecl(tj);
                    auto schema = aiToolSchema(decl);
                    // A tool with a bad declaration is logged and left out; the chat goes on with
                    // the remaining ones.
                    if (!schema) {
                        aiLog().error("Nástroj ", decl.name, " má neplatné schéma: ", schema.error());
                        continue;
                    }
                    chat.tools.push_back(
                        AITool{decl.name, decl.description, std::move(*schema),
                               [this, requestId, name = decl.name, bridge = bridge_,
                                limit = toolCallLimit_](const std::string& args) -> std::string {
                                   if (tornDown_) return ToolCallBridge::kCancelled;
                                   // The request id in front lets cancelRequest find all calls of
                                   // one chat. A UUID without braces has only hex digits and
                                   // hyphens, so the last colon is the one added here.
                                   const std::string callId =
                                       requestId + ":" +
                                       QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
                                   return bridge->call(
                                       callId,
                                       [&] {
                                           sendEvent("onToolCall", Json{{"requestId", requestId},
                                                                        {"callId", callId},
                                                                        {"name", name},
                                                                        {"args", args}});
                                       },
                                       limit);
                               }});
                }
                auto result = model_->chat(chat);
                // A model may still return text after its chat was cancelled. The text is dropped,
                // and the caller gets a rejection with "cancelled".
                if (result && run->cancelled) result = unexpected(AIFailure{AIFailureKind::Cancelled, ""});
                // Cleans up before the promise settles, so a caller that starts a new chat with
                // this id on hearing the result doesn't meet the finished run.
                finishChat(requestId, run);
                if (!result)
                    return p.reject(host::ModuleError{"ERR_TARNAI", aiErrorCode(result.error().kind), "TarnAIError"});
                p.resolve(Json(*result));
            },
            host::Queue::Background)
        .function("resolveToolCall", {host::arg(ArgType::String), host::arg(ArgType::String)},
                  [this](const host::Args& a) -> Expected<Json, host::ModuleError> {
                      // Releases the thread blocked in the tool call. The return is null whether
                      // or not such a call was still waiting.
                      bridge_->resolve(a.string(0), a.string(1));
                      return Json();
                  })
        .function("cancelChat", {host::arg(ArgType::String)},
                  [this](const host::Args& a) -> Expected<Json, host::ModuleError> {
                      cancelChat(a.string(0));
                      return Json();
                  });
}

} // namespace tarn::services
