#include "signin/owner_auth.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <shadow.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/thread_pool.h"

namespace tarn::signin {
namespace {

struct PamConversationSecret {
    std::string secret;
};

// Answers every hidden or visible prompt with the secret; PAM frees the answers.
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

int pamStart(const PamOwnerAuthenticator::Options& o, pam_conv* conv, pam_handle_t** handle) {
    if (o.configFolder.empty()) return pam_start(o.service.c_str(), o.user.c_str(), conv, handle);
    return pam_start_confdir(o.service.c_str(), o.user.c_str(), conv, o.configFolder.c_str(), handle);
}

std::string pamErrorText(pam_handle_t* handle, int code) {
    const char* text = pam_strerror(handle, code);
    return text ? text : "?";
}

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

// The shadow entry's hash of `user` when this process may read it.
std::optional<std::string> shadowHash(const std::string& user) {
    spwd entry{};
    spwd* found = nullptr;
    char buffer[4096];
    if (getspnam_r(user.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->sp_pwdp)
        return std::nullopt;
    return std::string(found->sp_pwdp);
}

} // namespace

std::string currentUserName() {
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) return found->pw_name;
    return {};
}

bool passwordHashUsable(const std::string& hash) { return !hash.empty() && hash[0] != '!' && hash[0] != '*'; }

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
    pam_handle_t* handle = nullptr;
    int rc = pamStart(options_, &conv, &handle);
    if (rc != PAM_SUCCESS) {
        std::string error = pamErrorText(handle, rc);
        if (handle) pam_end(handle, rc);
        return {false, error};
    }
    pam_end(handle, PAM_SUCCESS);
    return {true, {}};
}

OwnerAuthCheck PamOwnerAuthenticator::checkAccountNow() const {
    if (options_.user.empty()) return {false, "neznámý uživatel"};
    PamAccountProbe probe;
    pam_conv conv{pamConversationProbe, &probe};
    pam_handle_t* handle = nullptr;
    int rc = pamStart(options_, &conv, &handle);
    if (rc != PAM_SUCCESS) {
        std::string error = pamErrorText(handle, rc);
        if (handle) pam_end(handle, rc);
        return {false, error};
    }
    // The account first (expired, refused); then the auth stack up to its question.
    rc = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS) {
        pam_end(handle, rc);
        handle = nullptr;
        rc = pamStart(options_, &conv, &handle);
        if (rc == PAM_SUCCESS) rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    }
    // What the stack made of the unanswered question says nothing: it asked for a password.
    const bool waitsForPassword = probe.asked;
    OwnerAuthCheck check{rc == PAM_SUCCESS || waitsForPassword, {}};
    if (!check.available) check.error = probe.said.empty() ? pamErrorText(handle, rc) : probe.said;
    if (handle) pam_end(handle, rc == PAM_SUCCESS ? PAM_SUCCESS : PAM_ABORT);
    if (waitsForPassword) {
        if (auto hash = shadowHash(options_.user); hash && !passwordHashUsable(*hash))
            return {false, "účet nemá použitelné heslo"};
    }
    return check;
}

void PamOwnerAuthenticator::checkAccount(std::function<void(OwnerAuthCheck)> reply) {
    worker_->post([this, reply = std::move(reply)] { reply(checkAccountNow()); });
}

void PamOwnerAuthenticator::evaluate(const std::string&, std::string secret, OwnerAuthReply reply) {
    worker_->post([options = options_, secret = std::move(secret), reply = std::move(reply)]() mutable {
        PamConversationSecret data{std::move(secret)};
        pam_conv conv{pamConversationReply, &data};
        pam_handle_t* handle = nullptr;
        int rc = pamStart(options, &conv, &handle);
        if (rc == PAM_SUCCESS) rc = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
        // The account must be usable too (expired, locked).
        if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
        std::optional<std::string> error;
        if (rc != PAM_SUCCESS) error = pamErrorText(handle, rc);
        if (handle) pam_end(handle, rc);
        std::fill(data.secret.begin(), data.secret.end(), '\0');
        reply(rc == PAM_SUCCESS, std::move(error));
    });
}

} // namespace tarn::signin
