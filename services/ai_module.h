#pragma once
// TarnAI: a language model's availability, one-shot generations and
// streaming chats whose tools JavaScript serves. The model is an interface;
// the desktop has none, so its answer is "deviceNotEligible" and a chat
// ends with "assets".
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"
#include "core/json_box.h"
#include "core/json_fwd.h"
#include "host/native_module.h"

namespace tarn::services {

// How a model's run can fail; each has its code word.
enum class AIFailureKind {
    ContextWindow,
    AssetsUnavailable,
    Guardrail,
    UnsupportedLanguage,
    RateLimited,
    OtherGeneration,
    Cancelled,
    Other
};
struct AIFailure {
    AIFailureKind kind = AIFailureKind::Other;
    std::string message;
};
std::string aiErrorCode(AIFailureKind kind);

struct AIToolParam {
    std::string name, description;
    bool required = false;
};
struct AIToolDecl {
    std::string name, description;
    std::vector<AIToolParam> params;
};
// The JSON schema of a tool's arguments: string properties, the required ones named; none when it cannot be made.
Expected<Json, std::string> aiToolSchema(const AIToolDecl& tool);

struct AITool {
    std::string name, description;
    JsonBox schema;
    // Called by the model with the arguments' JSON text; blocks until JavaScript answers.
    std::function<std::string(const std::string& args)> call;
};

struct AIChatRun {
    std::string prompt, instructions;
    std::vector<AITool> tools;
    std::function<void(const std::string& text)> snapshot; // the whole text so far
    const std::atomic<bool>* cancelled = nullptr;
};

class LanguageModel {
public:
    virtual ~LanguageModel() = default;
    // "available", "deviceNotEligible", "appleIntelligenceNotEnabled", "modelNotReady" or another reason.
    virtual std::string availability() = 0;
    virtual bool supportsLocale(const std::string& identifier) = 0;
    // Blocking; each call is a session of its own.
    virtual Expected<std::string, host::ModuleError> generate(const std::string& prompt,
                                                              const std::optional<std::string>& instructions) = 0;
    // Blocking: streams snapshots, calls tools, and ends with the last text.
    virtual Expected<std::string, AIFailure> chat(const AIChatRun& run) = 0;
};

class UnavailableLanguageModel final : public LanguageModel {
public:
    std::string availability() override { return "deviceNotEligible"; }
    bool supportsLocale(const std::string&) override { return false; }
    Expected<std::string, host::ModuleError> generate(const std::string&, const std::optional<std::string>&) override;
    Expected<std::string, AIFailure> chat(const AIChatRun& run) override;
};

// Waiting tool calls by call id ("<request id>:<UUID>"), answered once each.
class ToolCallBridge {
public:
    static constexpr const char* kCancelled = R"({"error":"cancelled"})";
    // Registers `id`, sends the event, and waits for the answer (at most `limit` seconds).
    std::string call(const std::string& id, const std::function<void()>& send, double limitSeconds);
    void resolve(const std::string& id, const std::string& result);
    // Answers every waiting call of exactly this request id.
    void cancelRequest(const std::string& requestId);

private:
    struct Waiter {
        std::optional<std::string> answer;
    };
    std::mutex mutex_;
    std::condition_variable answered_;
    std::map<std::string, std::shared_ptr<Waiter>> pending_;
};

class TarnAIModule : public host::NativeModule {
public:
    explicit TarnAIModule(std::shared_ptr<LanguageModel> model = nullptr, double toolCallLimitSeconds = 300);
    host::ModuleDefinition definition() override;
    // Every run is cancelled and its waiting tool calls answered.
    void willTearDown() override;

    ToolCallBridge& bridge() { return *bridge_; }

private:
    struct Run {
        std::atomic<bool> cancelled{false};
    };
    void finishChat(const std::string& requestId, const std::shared_ptr<Run>& run);
    void cancelChat(const std::string& requestId);

    std::shared_ptr<LanguageModel> model_;
    double toolCallLimit_;
    std::shared_ptr<ToolCallBridge> bridge_ = std::make_shared<ToolCallBridge>();
    std::mutex runsMutex_;
    std::map<std::string, std::shared_ptr<Run>> runs_;
    std::atomic<bool> tornDown_{false};
};

} // namespace tarn::services
