/*
 * Builds GnuTLS credentials once from the node's Ed25519 secret key and makes QUIC-ready client
 * and server sessions from them. After the handshake it reads the peer's raw public key back as an
 * endpoint id, and reads the agreed ALPN. create wraps the 32-byte public and secret keys in DER
 * and loads them as a raw public key pair. new_session applies the shared priority string, the
 * credentials, ngtcp2's hooks, the verify callback and the connection ref; client_session and
 * server_session then add their ALPN lists. A session returned to the caller is not freed here.
 */
#include "core/p2p/tls_identity.hpp"

#include <gnutls/abstract.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#include <cstring>

namespace harlune::p2p::detail {
namespace {

// TLS 1.3 only, QUIC's ciphers, raw public keys on both sides, no middlebox compatibility records.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-CTYPE-ALL:+CTYPE-CLI-RAWPK:+CTYPE-SRV-RAWPK:%DISABLE_TLS13_COMPAT_MODE";

// DER prefixes of an Ed25519 SubjectPublicKeyInfo and of a PKCS#8 Ed25519 private key (RFC 8410);
// the 32 key bytes follow each.
constexpr std::uint8_t kSpkiPrefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                        0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr std::uint8_t kPkcs8Prefix[] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                         0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

// Joins the step name with GnuTLS's text for rv, as "TLS key: " followed by that text, into an Io
// error.
Error tls_error(const std::string& what, int rv) {
    return make_error(Errc::Io, what + ": " + gnutls_strerror(rv));
}

Result<gnutls_session_t> new_session(unsigned flags, gnutls_certificate_credentials_t cred,
                                     ngtcp2_crypto_conn_ref* ref,
                                     gnutls_certificate_verify_function* verify) {
    gnutls_session_t session = nullptr;
    // `flags` brings only the side; raw public keys and the QUIC-specific ticket and early-data
    // behaviour are added here for both sides.
    int rv = gnutls_init(
        &session, flags | GNUTLS_ENABLE_RAWPK | GNUTLS_NO_AUTO_SEND_TICKET | GNUTLS_NO_END_OF_EARLY_DATA);
    if (rv != 0) return tls_error("TLS session", rv);
    bool server = (flags & GNUTLS_SERVER) != 0;
    if ((rv = gnutls_priority_set_direct(session, kPriority, nullptr)) != 0 ||
        (rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, cred)) != 0) {
        // Past gnutls_init, every failure path must free the session itself, because nothing is
        // handed back.
        gnutls_deinit(session);
        return tls_error("TLS session setup", rv);
    }
    // ngtcp2's GnuTLS callbacks find the QUIC connection through the session's user pointer, which
    // is why `ref` is stored with gnutls_session_set_ptr below.
    int qrv = server ? ngtcp2_crypto_gnutls_configure_server_session(session)
                     : ngtcp2_crypto_gnutls_configure_client_session(session);
    if (qrv != 0) {
        gnutls_deinit(session);
        return make_error(Errc::Io, "TLS session setup for QUIC failed");
    }
    // Only the server asks for the other side's key, and requires it: a client that presents none
    // fails the handshake, so both ends always prove a key.
    if (server) gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
    gnutls_session_set_verify_function(session, verify);
    gnutls_session_set_ptr(session, ref);
    return session;
}

}  // namespace

Result<std::unique_ptr<TlsIdentity>> TlsIdentity::create(const SecretKey& key) {
    std::unique_ptr<TlsIdentity> identity(new TlsIdentity());
    // On failure the unique_ptr still destroys the object, and the destructor skips a null cred_.
    int rv = gnutls_certificate_allocate_credentials(&identity->cred_);
    if (rv != 0) return tls_error("TLS credentials", rv);

    // 12 prefix bytes and 32 key bytes make 44; the private buffer below is 16 and 32, so 48.
    std::uint8_t spki[sizeof kSpkiPrefix + 32];
    std::memcpy(spki, kSpkiPrefix, sizeof kSpkiPrefix);
    std::memcpy(spki + sizeof kSpkiPrefix, key.public_id().bytes().data(), 32);
    std::uint8_t pkcs8[sizeof kPkcs8Prefix + 32];
    std::memcpy(pkcs8, kPkcs8Prefix, sizeof kPkcs8Prefix);
    std::memcpy(pkcs8 + sizeof kPkcs8Prefix, key.bytes().data(), 32);
    gnutls_datum_t spki_datum{spki, sizeof spki};
    gnutls_datum_t pkcs8_datum{pkcs8, sizeof pkcs8};
    rv = gnutls_certificate_set_rawpk_key_mem(identity->cred_, &spki_datum, &pkcs8_datum, GNUTLS_X509_FMT_DER,
                                              nullptr, 0, nullptr, 0, 0);
    // The private DER copy is wiped before the error check, so it is cleared on success and
    // failure alike.
    sodium_memzero(pkcs8, sizeof pkcs8);
    // Only negative values are failures for this call.
    if (rv < 0) return tls_error("TLS key", rv);
    return identity;
}

TlsIdentity::~TlsIdentity() {
    if (cred_ != nullptr) gnutls_certificate_free_credentials(cred_);
}

Result<gnutls_session_t> TlsIdentity::client_session(const std::string& alpn, ngtcp2_crypto_conn_ref* ref,
                                                     gnutls_certificate_verify_function* verify) const {
    auto session = new_session(GNUTLS_CLIENT, cred_, ref, verify);
    if (!session) return session;
    gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                         static_cast<unsigned>(alpn.size())};
    // With MANDATORY the handshake fails unless the server selects this protocol.
    int rv = gnutls_alpn_set_protocols(session.value(), &proto, 1, GNUTLS_ALPN_MANDATORY);
    if (rv != 0) {
        // The session is not returned on this path, so it is freed here.
        gnutls_deinit(session.value());
        return tls_error("ALPN", rv);
    }
    return session;
}

Result<gnutls_session_t> TlsIdentity::server_session(const std::vector<std::string>& alpns,
                                                     ngtcp2_crypto_conn_ref* ref,
                                                     gnutls_certificate_verify_function* verify) const {
    auto session = new_session(GNUTLS_SERVER, cred_, ref, verify);
    if (!session) return session;
    // Each datum points into a string of `alpns`, which must stay alive across the call below.
    std::vector<gnutls_datum_t> protos;
    protos.reserve(alpns.size());
    for (const auto& alpn : alpns) {
        protos.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                          static_cast<unsigned>(alpn.size())});
    }
    int rv = gnutls_alpn_set_protocols(session.value(), protos.data(), static_cast<unsigned>(protos.size()),
                                       GNUTLS_ALPN_MANDATORY);
    if (rv != 0) {
        gnutls_deinit(session.value());
        return tls_error("ALPN", rv);
    }
    return session;
}

std::optional<EndpointId> peer_endpoint_id(gnutls_session_t session) {
    // Anything but a raw public key, such as an X.509 certificate, gives no id.
    if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_RAWPK) return std::nullopt;
    unsigned count = 0;
    const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
    if (certs == nullptr || count != 1) return std::nullopt;
    gnutls_pubkey_t key = nullptr;
    if (gnutls_pubkey_init(&key) != 0) return std::nullopt;
    std::optional<EndpointId> id;
    gnutls_ecc_curve_t curve{};
    gnutls_datum_t x{}, y{};
    // The one presented key is parsed as a SubjectPublicKeyInfo, must be Ed25519, and is exported
    // raw; for this curve the whole public key comes back in x.
    if (gnutls_pubkey_import(key, &certs[0], GNUTLS_X509_FMT_DER) == 0 &&
        gnutls_pubkey_get_pk_algorithm(key, nullptr) == GNUTLS_PK_EDDSA_ED25519 &&
        gnutls_pubkey_export_ecc_raw2(key, &curve, &x, &y, 0) == 0) {
        // endpoint_id_from_bytes can still refuse the bytes, leaving id empty; x and y are freed
        // either way.
        if (curve == GNUTLS_ECC_CURVE_ED25519) id = endpoint_id_from_bytes({x.data, x.size});
        gnutls_free(x.data);
        gnutls_free(y.data);
    }
    // The key object is freed on every path once it has been initialised.
    gnutls_pubkey_deinit(key);
    return id;
}

std::string selected_alpn(gnutls_session_t session) {
    gnutls_datum_t proto{};
    // A session with no agreed protocol gives an empty string; a selected one is copied out of the
    // session.
    if (gnutls_alpn_get_selected_protocol(session, &proto) != 0) return {};
    return std::string(reinterpret_cast<const char*>(proto.data), proto.size);
}

}  // namespace harlune::p2p::detail
