#include "signin/owner_auth.h"

#include <fcntl.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <shadow.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "core/logger.h"
#include "core/thread_pool.h"

namespace tarn::signin {
namespace {

const Logger& ownerAuthLog() {
    static const Logger l("cz.tarn.app", "app-lock");
    return l;
}

struct PamConversationSecret {
    std::string secret;
};

// Answers every hidden or visible prompt with the secret; PAM wipes and frees the answers.
int pamConversationReply(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0 || !responses) return PAM_CONV_ERR;
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    const auto& secret = static_cast<PamConversationSecret*>(data)->secret;
    for (int i = 0; i < count; ++i) {
        int style = messages[i]->msg_style;
        if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) answers[i].resp = strdup(secret.c_str());
    }
    *responses = answers;
    return PAM_SUCCESS;
}

// Stands in for the pause PAM makes after a refusal: the account check is
// refused by design and need not wait.
void pamNoFailDelay(int, unsigned, void*) {}

// One PAM transaction, ended with its last result.
struct PamTransaction {
    pam_handle_t* handle = nullptr;
    int rc = PAM_SUCCESS;

    PamTransaction(const PamOwnerAuthenticator::Options& o, const pam_conv* conv, bool pauseOnFailure) {
        rc = o.configFolder.empty()
                 ? pam_start(o.service.c_str(), o.user.c_str(), conv, &handle)
                 : pam_start_confdir(o.service.c_str(), o.user.c_str(), conv, o.configFolder.c_str(), &handle);
        if (rc == PAM_SUCCESS && !pauseOnFailure)
            pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&pamNoFailDelay));
    }
    ~PamTransaction() {
        if (handle) pam_end(handle, rc);
    }
    PamTransaction(const PamTransaction&) = delete;
    PamTransaction& operator=(const PamTransaction&) = delete;
    // PAM's own text, for the log only.
    std::string systemText() const {
        const char* text = pam_strerror(handle, rc);
        return text ? text : "?";
    }
};

// The check's conversation: notes what the stack says and stops it at the
// first question, asking it to come back later instead of failing.
struct PamAccountProbe {
    bool asked = false;
    std::string said; // the stack's last message
};

int pamConversationProbe(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0 || !responses) return PAM_CONV_ERR;
    auto* probe = static_cast<PamAccountProbe*>(data);
    for (int i = 0; i < count; ++i) {
        const int style = messages[i]->msg_style;
        if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) probe->asked = true;
        if ((style == PAM_ERROR_MSG || style == PAM_TEXT_INFO) && messages[i]->msg) probe->said = messages[i]->msg;
    }
    if (probe->asked) return PAM_CONV_AGAIN;
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    *responses = answers;
    return PAM_SUCCESS;
}

// The shadow entry of `user` when this process may read it.
template <typename Read>
bool readShadowEntry(const std::string& user, Read read) {
    spwd entry{};
    spwd* found = nullptr;
    char buffer[4096];
    if (getspnam_r(user.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || !found) return false;
    read(*found);
    return true;
}

long ownerAuthToday() { return static_cast<long>(std::time(nullptr) / 86400); }

// The account's dates through PAM's own helper, which may read the shadow
// entry of the user running it: its exit status is the PAM code.
int accountStateByHelper(const std::string& user) {
    for (const char* helper : {"/usr/sbin/unix_chkpwd", "/sbin/unix_chkpwd"}) {
        if (::access(helper, X_OK) != 0) continue;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        std::string name = user;
        char program[] = "unix_chkpwd";
        char option[] = "chkexpiry";
        char* argv[] = {program, name.data(), option, nullptr};
        char* envp[] = {nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, helper, &files, nullptr, argv, envp);
        posix_spawn_file_actions_destroy(&files);
        if (spawned != 0) return PAM_SUCCESS;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return WIFEXITED(status) ? WEXITSTATUS(status) : PAM_SUCCESS;
    }
    return PAM_SUCCESS;
}

// Why the account stack refused `user`. A stack may answer with a code of its
// own (Debian's ends in pam_deny), so a plain refusal is looked behind
// through the account's dates.
std::string accountRefusal(int code, const std::string& user) {
    if (code == PAM_AUTH_ERR || code == PAM_PERM_DENIED || code == PAM_SYSTEM_ERR) {
        int state = PAM_SUCCESS;
        const bool read = readShadowEntry(user, [&](const spwd& e) {
            state = shadowAccountState(e.sp_expire, e.sp_lstchg, e.sp_max, e.sp_inact, ownerAuthToday());
        });
        if (!read) state = accountStateByHelper(user);
        if (state == PAM_ACCT_EXPIRED || state == PAM_NEW_AUTHTOK_REQD || state == PAM_AUTHTOK_EXPIRED)
            return pamAccountRefusal(state);
    }
    return pamAccountRefusal(code);
}

// Why the auth stack refused before it asked for a password, in Czech.
std::string pamAuthRefusal(int code) {
    switch (code) {
    case PAM_USER_UNKNOWN: return "systém účet nezná";
    case PAM_AUTHINFO_UNAVAIL: return "ověřovací služba systému je nedostupná";
    case PAM_MAXTRIES: return "příliš mnoho pokusů";
    case PAM_ABORT:
    case PAM_SERVICE_ERR:
    case PAM_SYSTEM_ERR:
    case PAM_BUF_ERR: return "ověřování v systému selhalo";
    default: return "systém ověření účtu odmítá";
    }
}

} // namespace

std::string currentUserName() {
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) return found->pw_name;
    return {};
}

bool passwordHashUsable(const std::string& hash) { return hash.empty() || (hash[0] != '!' && hash[0] != '*'); }

std::string pamAccountRefusal(int pamCode) {
    switch (pamCode) {
    case PAM_ACCT_EXPIRED: return "platnost účtu vypršela";
    case PAM_NEW_AUTHTOK_REQD: return "heslo účtu je třeba nejdřív změnit";
    case PAM_AUTHTOK_EXPIRED: return "platnost hesla účtu vypršela";
    case PAM_USER_UNKNOWN: return "systém účet nezná";
    case PAM_PERM_DENIED: return "systém účtu přístup nedovoluje";
    case PAM_AUTHINFO_UNAVAIL: return "ověřovací služba systému je nedostupná";
    default: return "systém účet odmítl";
    }
}

int shadowAccountState(long expire, long lastChange, long maxDays, long inactiveDays, long today) {
    if (expire != -1 && today >= expire) return PAM_ACCT_EXPIRED;
    if (lastChange == 0) return PAM_NEW_AUTHTOK_REQD; // the administrator asks for a new one
    if (lastChange < 0 || today < lastChange || maxDays < 0) return PAM_SUCCESS;
    const long age = today - lastChange;
    if (age <= maxDays) return PAM_SUCCESS;
    // Past its age a password must be changed; past the grace days after that too, the account is shut.
    if (inactiveDays >= 0 && age > maxDays + inactiveDays) return PAM_AUTHTOK_EXPIRED;
    return PAM_NEW_AUTHTOK_REQD;
}

void wipeSecret(std::string& secret) {
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

PamOwnerAuthenticator::PamOwnerAuthenticator() : PamOwnerAuthenticator(Options{}) {}

PamOwnerAuthenticator::PamOwnerAuthenticator(Options options)
    : options_(std::move(options)), worker_(std::make_unique<ThreadPool>("cz.tarn.app.app-lock.pam", 1)) {
    if (options_.service.empty()) {
        std::error_code ec;
        options_.service = std::filesystem::exists("/etc/pam.d/tarn", ec) ? "tarn" : "login";
    }
    if (options_.user.empty()) options_.user = currentUserName();
}

PamOwnerAuthenticator::~PamOwnerAuthenticator() { worker_->shutdown(); }

OwnerAuthCheck PamOwnerAuthenticator::canEvaluate() {
    if (options_.user.empty()) return {false, "neznámý uživatel"};
    PamConversationSecret none;
    pam_conv conv{pamConversationReply, &none};
    PamTransaction pam(options_, &conv, false);
    if (pam.rc != PAM_SUCCESS) {
        ownerAuthLog().error("PAM se nespustil: ", pam.systemText());
        return {false, "ověřování v systému se nespustilo"};
    }
    return {true, {}};
}

OwnerAuthCheck PamOwnerAuthenticator::checkAccountNow() const {
    if (options_.user.empty()) return {false, "neznámý uživatel"};
    PamAccountProbe probe;
    pam_conv conv{pamConversationProbe, &probe};
    {
        // The account first: expired, refused.
        PamTransaction account(options_, &conv, false);
        if (account.rc == PAM_SUCCESS) account.rc = pam_acct_mgmt(account.handle, PAM_SILENT);
        if (account.rc != PAM_SUCCESS) {
            ownerAuthLog().error("PAM odmítl účet: ", account.systemText(), probe.said.empty() ? "" : " — ",
                                 probe.said);
            return {false, accountRefusal(account.rc, options_.user)};
        }
    }
    // Then the auth stack up to its question.
    PamTransaction auth(options_, &conv, false);
    if (auth.rc == PAM_SUCCESS) auth.rc = pam_authenticate(auth.handle, PAM_SILENT);
    if (auth.rc == PAM_SUCCESS) return {true, {}, true};
    if (!probe.asked) {
        ownerAuthLog().error("PAM odmítl ověření, než se zeptal na heslo: ", auth.systemText(),
                             probe.said.empty() ? "" : " — ", probe.said);
        return {false, pamAuthRefusal(auth.rc)};
    }
    // What the stack made of the unanswered question says nothing: it asked for a password.
    auth.rc = PAM_ABORT;
    bool locked = false;
    readShadowEntry(options_.user, [&](const spwd& e) { locked = e.sp_pwdp && !passwordHashUsable(e.sp_pwdp); });
    if (locked) return {false, "heslo účtu je zamčené"};
    return {true, {}};
}

void PamOwnerAuthenticator::checkAccount(std::function<void(OwnerAuthCheck)> reply) {
    worker_->post([this, reply = std::move(reply)] { reply(checkAccountNow()); });
}

void PamOwnerAuthenticator::evaluate(const std::string&, std::string secret, OwnerAuthReply reply) {
    worker_->post([options = options_, secret = std::move(secret), reply = std::move(reply)]() mutable {
        PamConversationSecret data{std::move(secret)};
        pam_conv conv{pamConversationReply, &data};
        std::optional<std::string> error;
        bool ok = false;
        {
            // After a wrong password PAM pauses, as a login does.
            PamTransaction pam(options, &conv, true);
            if (pam.rc == PAM_SUCCESS) pam.rc = pam_authenticate(pam.handle, 0);
            if (pam.rc != PAM_SUCCESS) {
                if (pam.rc != PAM_AUTH_ERR) {
                    ownerAuthLog().error("PAM heslo neověřil: ", pam.systemText());
                    error = "Heslo se nepodařilo ověřit: " + pamAuthRefusal(pam.rc) + ".";
                }
            } else {
                // The account must be usable too (expired, locked).
                pam.rc = pam_acct_mgmt(pam.handle, PAM_SILENT);
                if (pam.rc != PAM_SUCCESS) {
                    ownerAuthLog().error("PAM odmítl účet: ", pam.systemText());
                    error = "Heslo souhlasí, ale " + accountRefusal(pam.rc, options.user) + ".";
                }
            }
            ok = pam.rc == PAM_SUCCESS;
        }
        wipeSecret(data.secret);
        reply(ok, std::move(error));
    });
}

} // namespace tarn::signin
