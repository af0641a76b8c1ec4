#pragma once
// TLS 1.3 for QUIC with RFC 7250 raw public keys: the node's Ed25519 key is its only credential, and the
// key a peer proves in the handshake is its endpoint id.

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/p2p/endpoint_id.hpp"
#include "core/p2p/result.hpp"

namespace harlune::p2p::detail {

// Credentials shared by every session of one endpoint; read-only once built.
class TlsIdentity {
  public:
    static Result<std::unique_ptr<TlsIdentity>> create(const SecretKey& key);
    ~TlsIdentity();
    TlsIdentity(const TlsIdentity&) = delete;
    TlsIdentity& operator=(const TlsIdentity&) = delete;

    // A client session offering exactly `alpn`. `ref` must outlive the session; `verify` runs when the
    // server's key arrives and returns 0 to go on.
    Result<gnutls_session_t> client_session(const std::string& alpn, ngtcp2_crypto_conn_ref* ref,
                                            gnutls_certificate_verify_function* verify) const;

    // A server session accepting any of `alpns` (at least one) and requiring the client's key.
    Result<gnutls_session_t> server_session(const std::vector<std::string>& alpns,
                                            ngtcp2_crypto_conn_ref* ref,
                                            gnutls_certificate_verify_function* verify) const;

  private:
    TlsIdentity() = default;
    gnutls_certificate_credentials_t cred_ = nullptr;
};

// The raw Ed25519 key the peer presented in `session`, when it is one (and a valid curve point).
std::optional<EndpointId> peer_endpoint_id(gnutls_session_t session);

// The ALPN both sides agreed on; empty when none.
std::string selected_alpn(gnutls_session_t session);

}  // namespace harlune::p2p::detail
