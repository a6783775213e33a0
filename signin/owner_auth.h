#pragma once
// Device-owner authentication behind a small seam: the lock asks whether the
// owner can be checked at all, then checks one entered secret. On Linux the
// secret is the user's own login password, checked through PAM.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarn {
class ThreadPool;
} // namespace tarn

namespace tarn::signin {

struct OwnerAuthCheck {
    bool available = false;
    std::string error; // why not, when not available
};

// The reply of one evaluation: success, or the reason it failed.
using OwnerAuthReply = std::function<void(bool success, std::optional<std::string> error)>;

class OwnerAuthenticator {
public:
    virtual ~OwnerAuthenticator() = default;
    virtual OwnerAuthCheck canEvaluate() = 0;
    // Replies exactly once, on any thread. The secret is never logged.
    virtual void evaluate(const std::string& reason, std::string secret, OwnerAuthReply reply) = 0;
};

// PAM's "auth" stack for the user running the program. The service is
// "tarn" when its file is installed, else "login"; tests point PAM at a
// configuration folder of their own.
class PamOwnerAuthenticator final : public OwnerAuthenticator {
public:
    struct Options {
        std::string service;      // empty: "tarn" when installed, else "login"
        std::string configFolder; // empty: the system's
        std::string user;         // empty: the user running the program
    };
    PamOwnerAuthenticator();
    explicit PamOwnerAuthenticator(Options options);
    ~PamOwnerAuthenticator() override;

    OwnerAuthCheck canEvaluate() override;
    void evaluate(const std::string& reason, std::string secret, OwnerAuthReply reply) override;

    const std::string& service() const { return options_.service; }

private:
    Options options_;
    std::unique_ptr<ThreadPool> worker_; // PAM may sleep after a wrong password
};

// The login name of the user running the program; empty when unknown.
std::string currentUserName();

} // namespace tarn::signin
