#pragma once
// What TLS over TCP and QUIC share of GnuTLS: the certificate credentials a
// listener's sessions hold in common, and the check of the peer's chain.
#include <gnutls/gnutls.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "net/tls.h"

namespace tarn::net {

struct TlsCredentials {
    gnutls_certificate_credentials_t creds = nullptr;
    TlsCredentials() = default;
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;
    ~TlsCredentials();
    // Without a certificate a client can still connect (and be refused by a listener).
    static std::shared_ptr<TlsCredentials> make(const TlsIdentity& identity);
};

// The peer's chain through `check` (none: any chain with a certificate);
// the leaf is recorded once accepted. A GnuTLS verify-function result.
int tlsCheckPeerChain(gnutls_session_t session, const PeerCheck& check, std::optional<std::vector<std::uint8_t>>& leaf);

} // namespace tarn::net
