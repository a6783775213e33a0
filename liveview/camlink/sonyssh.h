#pragma once
/* A thin C layer over libssh2 for reaching a camera's PTP/IP service through
 * direct-tcpip channels: timed connect, fixed algorithms, host-key hash,
 * authentication, channels, a wait another thread can interrupt, keepalives
 * and disconnect. Results are small negative codes; nothing raises or logs. */
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SONYSSH_OK = 0,
    SONYSSH_AGAIN = -1,
    SONYSSH_ERR_SOCKET = -2,
    SONYSSH_ERR_HANDSHAKE = -3,
    SONYSSH_ERR_AUTH = -4,
    SONYSSH_ERR_CHANNEL = -5,
    SONYSSH_ERR_CLOSED = -6,
    SONYSSH_ERR_NOMEM = -8,
    SONYSSH_ERR_ARG = -9,
};

enum { SONYSSH_DEFAULT_TIMEOUT_MS = 8000, SONYSSH_KEEPALIVE_SECONDS = 5 };

typedef struct sonyssh_session sonyssh_session;
typedef struct sonyssh_channel sonyssh_channel;

void sonyssh_global_init(void);
/* `host` is a numeric address; a name is never looked up (SONYSSH_ERR_SOCKET). */
sonyssh_session* sonyssh_session_open(const char* host, int port, int timeout_ms, int* code);
void sonyssh_session_close(sonyssh_session* s);
int sonyssh_hostkey_sha256(sonyssh_session* s, unsigned char out[32]);
/* 0 key exchange, 1 host key, 2/3 ciphers, 4/5 MACs (client to server first). */
const char* sonyssh_session_method(sonyssh_session* s, int index);
int sonyssh_userauth(sonyssh_session* s, const char* user, const char* password);
sonyssh_channel* sonyssh_channel_open(sonyssh_session* s, const char* host, int port, int* code);
void sonyssh_session_set_blocking(sonyssh_session* s, int blocking);
ssize_t sonyssh_channel_read(sonyssh_channel* c, void* buffer, size_t length);
ssize_t sonyssh_channel_write(sonyssh_channel* c, const void* buffer, size_t length);
/* 2 woken, 1 ready, 0 time-out or interrupted, -2, -6, -9. The wake
 * descriptor must be non-blocking: it is drained. */
int sonyssh_session_wait(sonyssh_session* s, int wake_fd, int timeout_ms);
void sonyssh_keepalive_send(sonyssh_session* s);
const char* sonyssh_session_last_error(sonyssh_session* s);
void sonyssh_channel_close(sonyssh_channel* c);

#ifdef __cplusplus
}
#endif
