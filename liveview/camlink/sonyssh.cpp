/*
 * Wraps libssh2 in a small C interface that turns its results into a few status codes. Opening a
 * session connects a TCP socket, fixes the algorithm preferences and runs the handshake; the
 * caller then checks the host key, authenticates and opens channels, all in blocking mode. After a
 * switch to non-blocking mode, reads and writes may answer SONYSSH_AGAIN, and sonyssh_session_wait
 * sleeps until the socket or a wake descriptor has something. Channels live inside their session
 * and have to be closed before it. Nothing here locks a session, so its calls must not overlap.
 */
#include "camlink/sonyssh.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh2.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

// Owns the socket and the libssh2 session; sonyssh_session_close releases both. Its address is
// also libssh2's abstract pointer, which is how the keyboard-interactive callback finds the
// password.
struct sonyssh_session {
    int sock = -1;
    LIBSSH2_SESSION* session = nullptr;
    char* password = nullptr; // present only while sonyssh_userauth runs
};

struct sonyssh_channel {
    sonyssh_session* owner = nullptr;
    LIBSSH2_CHANNEL* channel = nullptr;
};

namespace {

std::once_flag sonysshInitOnce;
// Stays -1 until the one initialisation has run. A failure is kept and not retried, so later opens
// fail as well.
int sonysshInitResult = -1;

// libssh2 1.10 has no encrypt-then-MAC. It would drop the names it does not
// know itself, but does so with an overlapping memcpy, so they are dropped
// here first (sonysshKnownOnly).
constexpr struct {
    int type;
    // Names are in order of preference: SSH settles on the first client name that the server also
    // offers, so reordering changes what is negotiated.
    const char* prefs;
} kSonysshPrefs[] = {
    {LIBSSH2_METHOD_KEX, "ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,diffie-hellman-group16-sha512,"
                         "diffie-hellman-group14-sha256"},
    {LIBSSH2_METHOD_HOSTKEY, "ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256"},
    {LIBSSH2_METHOD_CRYPT_CS, "aes256-ctr,aes192-ctr,aes128-ctr"},
    {LIBSSH2_METHOD_CRYPT_SC, "aes256-ctr,aes192-ctr,aes128-ctr"},
    {LIBSSH2_METHOD_MAC_CS, "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512"},
    {LIBSSH2_METHOD_MAC_SC, "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512"},
};

// Takes the pointer by reference and nulls it, so a second call does nothing. The bytes are
// overwritten before the free, with explicit_bzero because a plain memset there could be optimised
// away.
void sonysshWipe(char*& secret) {
    if (!secret) return;
    explicit_bzero(secret, std::strlen(secret));
    std::free(secret);
    secret = nullptr;
}

// A numeric address in its one standard form: inet_pton's, not the resolver's,
// which also reads "127.1", "0x7f.1", "0177.0.0.1" and "2130706433".
bool sonysshAddress(const char* host, int port, sockaddr_storage& out, socklen_t& length) {
    // Clearing everything first leaves the fields not set below, such as the IPv6 flow label and
    // scope, at zero.
    out = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    if (inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v4;
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v6;
        return true;
    }
    return false;
}

// Connects within the time-out; the socket comes back in its blocking mode.
int sonysshConnect(const sockaddr_storage& address, socklen_t length, int timeoutMs) {
    int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
#ifdef SO_NOSIGPIPE
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    // Sends small requests at once instead of holding them back until earlier data is
    // acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The original flags are kept so that the socket can be put back into blocking mode after the
    // timed connect.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        ::close(fd);
        return -1;
    }
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        int err = 0;
        socklen_t len = sizeof err;
        // A socket turns writable when a connect fails as well, so SO_ERROR decides. On a time-out
        // poll returns 0 and `ready == 1` already rules success out.
        connected = ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    if (!connected || fcntl(fd, F_SETFL, flags) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The names of `prefs` this libssh2 supports, in their order.
std::string sonysshKnownOnly(LIBSSH2_SESSION* session, int type, const char* prefs) {
    const char** algs = nullptr;
    // An error gives a negative count; the loop below then keeps nothing, and the empty result
    // makes the open fail.
    int count = libssh2_session_supported_algs(session, type, &algs);
    std::string kept;
    std::string_view rest(prefs);
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto name = rest.substr(0, comma);
        // Without a comma the whole remainder was the last name, and the empty view ends the loop.
        // With only the two plain MACs supported, the four-name MAC list becomes
        // "hmac-sha2-256,hmac-sha2-512".
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        for (int i = 0; i < count; ++i) {
            if (name == algs[i]) {
                if (!kept.empty()) kept += ',';
                kept += name;
                break;
            }
        }
    }
    // Frees only the array libssh2 allocated; the names were copied into `kept` before.
    if (count > 0) libssh2_free(session, algs);
    return kept;
}

LIBSSH2_USERAUTH_KBDINT_RESPONSE_FUNC(sonysshKbdintResponse) {
    (void)name;
    (void)name_len;
    (void)instruction;
    (void)instruction_len;
    (void)prompts;
    auto* s = static_cast<sonyssh_session*>(*abstract);
    const char* answer = s && s->password ? s->password : "";
    // Every prompt gets the password, whatever it asks. A failed strdup leaves a null text with
    // length 0.
    for (int i = 0; i < num_prompts; ++i) {
        // libssh2 frees the answers with its default allocator (free).
        responses[i].text = strdup(answer);
        responses[i].length = responses[i].text ? static_cast<unsigned int>(std::strlen(answer)) : 0;
    }
}

// The server's end usually keeps Nagle on, so the tail of every SSH packet
// that does not fill a segment waits for our ACK; a delayed ACK stalls each
// camera frame for up to the kernel's 40 ms. Quick ACKs after every read.
LIBSSH2_RECV_FUNC(sonysshRecv) {
    (void)abstract;
    ssize_t n = ::recv(socket, buffer, length, flags);
    // libssh2 expects a negative errno from this callback. ENOENT is reported as "try again", not
    // as a broken connection.
    if (n < 0) return errno == ENOENT ? -EAGAIN : -errno;
#ifdef TCP_QUICKACK
    if (n > 0) {
        int one = 1;
        // The kernel can leave quick-ACK mode by itself, so setting the option once after
        // connecting would not last.
        setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }
#endif
    return n;
}

} // namespace

extern "C" {

void sonyssh_global_init(void) {
    // call_once keeps two threads opening their first sessions from running libssh2_init together;
    // the second waits for the result.
    std::call_once(sonysshInitOnce, [] { sonysshInitResult = libssh2_init(0); });
}

// Returns a session past its handshake but not yet authenticated, or null with the reason in
// `code`, which may itself be null. SONYSSH_ERR_NOMEM also stands for a failed library
// initialisation and for an algorithm list that could not be set.
sonyssh_session* sonyssh_session_open(const char* host, int port, int timeout_ms, int* code) {
    auto fail = [code](int c) -> sonyssh_session* {
        if (code) *code = c;
        return nullptr;
    };
    if (!host || port < 1 || port > 65535) return fail(SONYSSH_ERR_ARG);
    sonyssh_global_init();
    if (sonysshInitResult != 0) return fail(SONYSSH_ERR_NOMEM);
    auto* s = new (std::nothrow) sonyssh_session();
    if (!s) return fail(SONYSSH_ERR_NOMEM);
    // Zero or a negative value selects the default of 8000 ms. The same limit serves the connect
    // and then each blocking libssh2 call, so a whole open can take longer than it.
    int timeout = timeout_ms > 0 ? timeout_ms : SONYSSH_DEFAULT_TIMEOUT_MS;

    // Numeric addresses only: the address checked is the one connected to, and no name is looked up.
    sockaddr_storage address;
    socklen_t length = 0;
    if (sonysshAddress(host, port, address, length)) s->sock = sonysshConnect(address, length, timeout);
    if (s->sock < 0) {
        delete s;
        return fail(SONYSSH_ERR_SOCKET);
    }

    // Null allocators select malloc and free, which the strdup in the keyboard-interactive
    // callback relies on.
    s->session = libssh2_session_init_ex(nullptr, nullptr, nullptr, s);
    if (!s->session) {
        ::close(s->sock);
        delete s;
        return fail(SONYSSH_ERR_NOMEM);
    }
    libssh2_session_set_blocking(s->session, 1);
    libssh2_session_set_timeout(s->session, timeout);
    // Installed before the handshake, so that the key exchange is read through it too.
    libssh2_session_callback_set(s->session, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void*>(&sonysshRecv));
    // Preferences take effect only if set before the handshake. From here on a failure goes
    // through sonyssh_session_close, which frees the session and the socket together.
    for (const auto& pref : kSonysshPrefs) {
        std::string known = sonysshKnownOnly(s->session, pref.type, pref.prefs);
        if (known.empty() || libssh2_session_method_pref(s->session, pref.type, known.c_str()) != 0) {
            sonyssh_session_close(s);
            return fail(SONYSSH_ERR_NOMEM);
        }
    }
    libssh2_session_method_pref(s->session, LIBSSH2_METHOD_COMP_CS, "none");
    libssh2_session_method_pref(s->session, LIBSSH2_METHOD_COMP_SC, "none");
    if (libssh2_session_handshake(s->session, s->sock) != 0) {
        sonyssh_session_close(s);
        return fail(SONYSSH_ERR_HANDSHAKE);
    }
    // The 1 asks the server to answer each keepalive. This only sets the interval; sending is up
    // to sonyssh_keepalive_send.
    libssh2_keepalive_config(s->session, 1, SONYSSH_KEEPALIVE_SECONDS);
    if (code) *code = SONYSSH_OK;
    return s;
}

void sonyssh_session_close(sonyssh_session* s) {
    if (!s) return;
    if (s->session) {
        libssh2_session_set_blocking(s->session, 1);
        // Bounds the goodbye to one second, so that a peer that no longer answers cannot hold up
        // the close for the full session time-out.
        libssh2_session_set_timeout(s->session, 1000);
        libssh2_session_disconnect_ex(s->session, SSH_DISCONNECT_BY_APPLICATION, "Tarn Live View", "");
        libssh2_session_free(s->session);
    }
    if (s->sock >= 0) ::close(s->sock);
    sonysshWipe(s->password);
    delete s;
}

// Copies the raw 32 bytes, which may include zeros and are not a string. Comparing them with a
// known key is left to the caller and belongs before sonyssh_userauth.
int sonyssh_hostkey_sha256(sonyssh_session* s, unsigned char out[32]) {
    if (!s || !out || !s->session) return SONYSSH_ERR_ARG;
    const char* hash = libssh2_hostkey_hash(s->session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!hash) return SONYSSH_ERR_HANDSHAKE;
    std::memcpy(out, hash, 32);
    return SONYSSH_OK;
}

const char* sonyssh_session_method(sonyssh_session* s, int index) {
    static constexpr int kTypes[] = {LIBSSH2_METHOD_KEX,      LIBSSH2_METHOD_HOSTKEY, LIBSSH2_METHOD_CRYPT_CS,
                                     LIBSSH2_METHOD_CRYPT_SC, LIBSSH2_METHOD_MAC_CS,  LIBSSH2_METHOD_MAC_SC};
    if (!s || !s->session || index < 0 || index > 5) return "";
    const char* m = libssh2_session_methods(s->session, kTypes[index]);
    return m ? m : "";
}

int sonyssh_userauth(sonyssh_session* s, const char* user, const char* password) {
    if (!s || !user || !password || !s->session) return SONYSSH_ERR_ARG;
    auto userLen = static_cast<unsigned int>(std::strlen(user));
    const char* methods = libssh2_userauth_list(s->session, user, userLen);
    // The list request doubles as a login attempt without credentials. A null list therefore means
    // either that the server let the user in already or that the request failed, and this check
    // tells the two apart.
    if (libssh2_userauth_authenticated(s->session)) return SONYSSH_OK;
    if (!methods) return SONYSSH_ERR_AUTH;
    s->password = strdup(password);
    if (!s->password) return SONYSSH_ERR_NOMEM;
    int result = SONYSSH_ERR_AUTH;
    // Keyboard-interactive goes first. If it is not offered or fails, the password method is tried
    // where the server lists it; with neither on offer the result stays SONYSSH_ERR_AUTH.
    if (std::strstr(methods, "keyboard-interactive") &&
        libssh2_userauth_keyboard_interactive_ex(s->session, user, userLen, sonysshKbdintResponse) == 0) {
        result = SONYSSH_OK;
    } else if (std::strstr(methods, "password")) {
        result = libssh2_userauth_password_ex(s->session, user, userLen, password,
                                              static_cast<unsigned int>(std::strlen(password)), nullptr) == 0
                     ? SONYSSH_OK
                     : SONYSSH_ERR_AUTH;
    }
    sonysshWipe(s->password);
    return result;
}

// Needs an authenticated session in blocking mode: in non-blocking mode libssh2 returns null while
// the open is still under way, which would be reported here as SONYSSH_ERR_CHANNEL.
sonyssh_channel* sonyssh_channel_open(sonyssh_session* s, const char* host, int port, int* code) {
    auto fail = [code](int c) -> sonyssh_channel* {
        if (code) *code = c;
        return nullptr;
    };
    if (!s || !host || !s->session || port < 1 || port > 65535) return fail(SONYSSH_ERR_ARG);
    LIBSSH2_CHANNEL* ch = libssh2_channel_direct_tcpip_ex(s->session, host, port, "127.0.0.1", 0);
    if (!ch) return fail(SONYSSH_ERR_CHANNEL);
    auto* c = new (std::nothrow) sonyssh_channel{s, ch};
    if (!c) {
        libssh2_channel_free(ch);
        return fail(SONYSSH_ERR_NOMEM);
    }
    if (code) *code = SONYSSH_OK;
    return c;
}

void sonyssh_session_set_blocking(sonyssh_session* s, int blocking) {
    if (s && s->session) libssh2_session_set_blocking(s->session, blocking ? 1 : 0);
}

// A result of 0 means no data this time, not the end; only 0 together with the channel's EOF
// becomes SONYSSH_ERR_CLOSED.
ssize_t sonyssh_channel_read(sonyssh_channel* c, void* buffer, size_t length) {
    if (!c || !c->channel || !buffer) return SONYSSH_ERR_ARG;
    ssize_t n = libssh2_channel_read_ex(c->channel, 0, static_cast<char*>(buffer), length);
    if (n == LIBSSH2_ERROR_EAGAIN) return SONYSSH_AGAIN;
    if (n < 0) return SONYSSH_ERR_CHANNEL;
    if (n == 0 && libssh2_channel_eof(c->channel)) return SONYSSH_ERR_CLOSED;
    return n;
}

// May take fewer bytes than offered, so the caller advances by the result. After SONYSSH_AGAIN the
// same data has to be offered again.
ssize_t sonyssh_channel_write(sonyssh_channel* c, const void* buffer, size_t length) {
    if (!c || !c->channel || !buffer) return SONYSSH_ERR_ARG;
    ssize_t n = libssh2_channel_write_ex(c->channel, 0, static_cast<const char*>(buffer), length);
    if (n == LIBSSH2_ERROR_EAGAIN) return SONYSSH_AGAIN;
    if (n < 0) return SONYSSH_ERR_CHANNEL;
    return n;
}

int sonyssh_session_wait(sonyssh_session* s, int wake_fd, int timeout_ms) {
    if (!s || !s->session) return SONYSSH_ERR_ARG;
    int dir = libssh2_session_block_directions(s->session);
    short events = 0;
    // libssh2 names the directions its last call was blocked on. With none named, waiting for
    // input still notices incoming data; asking for POLLOUT without need would return at once,
    // over and over.
    if ((dir & LIBSSH2_SESSION_BLOCK_INBOUND) || dir == 0) events |= POLLIN;
    if (dir & LIBSSH2_SESSION_BLOCK_OUTBOUND) events |= POLLOUT;
    pollfd fds[2] = {{s->sock, events, 0}, {wake_fd, POLLIN, 0}};
    int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) return errno == EINTR ? 0 : SONYSSH_ERR_SOCKET;
    if (ready == 0) return 0;
    // The wake is reported ahead of the socket. Nothing is lost by that, since poll reports a
    // socket that is still ready on the next call.
    if (wake_fd >= 0 && (fds[1].revents & POLLIN)) {
        char drain[64];
        while (::read(wake_fd, drain, sizeof drain) > 0) {}
        return 2;
    }
    // A hang-up with input still pending counts as ready, so the remaining bytes can be read
    // before the end is reported.
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(fds[0].revents & POLLIN)) return SONYSSH_ERR_CLOSED;
    return 1;
}

// libssh2 sends only when the interval has passed since the last keepalive, so calling this more
// often does no harm.
void sonyssh_keepalive_send(sonyssh_session* s) {
    if (!s || !s->session) return;
    int next = 0;
    (void)libssh2_keepalive_send(s->session, &next);
}

// The text belongs to the session and must not be freed by the caller.
const char* sonyssh_session_last_error(sonyssh_session* s) {
    if (!s || !s->session) return "";
    char* message = nullptr;
    libssh2_session_last_error(s->session, &message, nullptr, 0);
    return message ? message : "";
}

// Call this before sonyssh_session_close: freeing a libssh2 session also frees its remaining
// channels, which would leave `c->channel` dangling.
void sonyssh_channel_close(sonyssh_channel* c) {
    if (!c) return;
    if (c->channel) {
        libssh2_channel_close(c->channel);
        libssh2_channel_free(c->channel);
    }
    delete c;
}

} // extern "C"
