/*
 * Helpers for tests that share an `EventQueue` with the code under test. `runOn` carries a
 * function over to the queue and blocks for its result, `waitFor` builds polling on top of it, and
 * `makeIdentity` supplies a certificate with its key for TLS tests.
 */
#pragma once
// Tests of network code: identities with throw-away keys, and running on a queue.
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <thread>

#include "net/event_queue.h"
#include "net/tls.h"

namespace tarn::net::testing {

// Runs fn on the queue and waits for it.
template <class F>
auto runOn(EventQueue& queue, F&& fn) -> decltype(fn()) {
    // The posted lambda refers to this local task, which is sound because `get` blocks until it
    // has run. Called on the queue's own thread, it would wait for itself forever. An exception
    // from `fn` is rethrown here.
    std::packaged_task<decltype(fn())()> task(std::forward<F>(fn));
    auto result = task.get_future();
    queue.post([&task] { task(); });
    return result.get();
}

// A self-signed P-256 certificate for a fresh key.
inline TlsIdentity makeIdentity(const char* commonName = "test") {
    TlsIdentity out;
    auto key = security::P256PrivateKey::generate();
    if (!key) return out;
    gnutls_x509_crt_t crt = nullptr;
    gnutls_x509_crt_init(&crt);
    gnutls_x509_crt_set_version(crt, 3);
    unsigned char serial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    gnutls_x509_crt_set_serial(crt, serial, sizeof serial);
    const std::time_t now = std::time(nullptr);
    // Valid from an hour ago until a day ahead, so small clock differences do not matter.
    gnutls_x509_crt_set_activation_time(crt, now - 3600);
    gnutls_x509_crt_set_expiration_time(crt, now + 86400);
    gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, commonName,
                                  static_cast<unsigned>(std::strlen(commonName)));
    auto* x509 = static_cast<gnutls_x509_privkey_t>(key->gnutlsX509Key());
    gnutls_x509_crt_set_key(crt, x509);
    gnutls_x509_crt_sign2(crt, crt, x509, GNUTLS_DIG_SHA256, 0);
    gnutls_datum_t d{};
    if (gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &d) >= 0) {
        out.certificateDER.assign(d.data, d.data + d.size);
        gnutls_free(d.data);
    }
    gnutls_x509_crt_deinit(crt);
    // Moved last, since `x509` was obtained from `key` and is used for signing above.
    out.key = std::make_shared<const security::P256PrivateKey>(std::move(*key));
    return out;
}

inline bool waitFor(EventQueue& queue, const std::function<bool()>& pred, double seconds = 10.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        // The predicate runs on the queue, so it may read state that belongs to that thread
        // without locks.
        if (runOn(queue, [&] { return pred(); })) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

} // namespace tarn::net::testing
