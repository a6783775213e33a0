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
    std::string error;     // why not, in Czech, when not available
    bool accepted = false; // the system accepted the owner without asking anything
};

// The reply of one evaluation: success, or why it failed as a Czech sentence
// to show (none: the password did not match).
using OwnerAuthReply = std::function<void(bool success, std::optional<std::string> error)>;

class OwnerAuthenticator {
public:
    virtual ~OwnerAuthenticator() = default;
    virtual OwnerAuthCheck canEvaluate() = 0;
    // Replies exactly once, on any thread. The secret is never logged.
    virtual void evaluate(const std::string& reason, std::string secret, OwnerAuthReply reply) = 0;
    // Whether this account can be authenticated at all, asked before the
    // lock is switched on, without a secret. Replies exactly once, on any
    // thread; by default with canEvaluate(), at once.
    virtual void checkAccount(std::function<void(OwnerAuthCheck)> reply) { reply(canEvaluate()); }
};

// PAM's "auth" stack for the user running the program. The service is
// "tarn" when its file is installed, else "login"; tests point PAM at a
// configuration folder of their own.
//
// checkAccount() runs the account stack, then the auth stack up to the
// point where it asks for the password, which is left unanswered ("again
// later": modules that know it stop there, others note an attempt without a
// password), without the pause a refusal costs. A stack that refuses before
// it asks, an account the stack refuses, or a password the system marks
// locked (read where the shadow entry is readable) means no password could
// open the lock. A stack that asks proves nothing: it asks for locked and
// empty passwords too, and only an accepted one shows that the lock opens.
// An empty password is the system's to accept or refuse.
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
    void checkAccount(std::function<void(OwnerAuthCheck)> reply) override;
    // The same check on the calling thread.
    OwnerAuthCheck checkAccountNow() const;

    const std::string& service() const { return options_.service; }

private:
    Options options_;
    std::unique_ptr<ThreadPool> worker_; // PAM may sleep after a wrong password
};

// The login name of the user running the program; empty when unknown.
std::string currentUserName();

// Whether a password hash of the shadow file can ever match a password: not
// locked ("!…") and not disabled ("*…"). An empty one matches the empty
// password where the system allows that.
bool passwordHashUsable(const std::string& hash);

// Why the system refuses an account, in Czech, from PAM's code.
std::string pamAccountRefusal(int pamCode);
// What the shadow entry's dates say of an account on day `today` (days since
// 1970), as PAM's account check would: PAM_SUCCESS, PAM_ACCT_EXPIRED,
// PAM_NEW_AUTHTOK_REQD or PAM_AUTHTOK_EXPIRED. -1 stands for a date not set.
int shadowAccountState(long expire, long lastChange, long maxDays, long inactiveDays, long today);

// Overwrites a secret where it lies, before it is released.
void wipeSecret(std::string& secret);

} // namespace tarn::signin
