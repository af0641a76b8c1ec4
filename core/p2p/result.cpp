/*
 * Builds the log line of a CloseInfo and converts this layer's Error to the daemon-wide one.
 * describe names the closing side, then the code: an application code as a number, a transport
 * code in the TLS alert range by its alert number and its GnuTLS name, and any other nonzero
 * transport code as a number.
 */
#include "core/p2p/result.hpp"

#include <gnutls/gnutls.h>

namespace harlune::p2p {
namespace {

// QUIC carries TLS alerts as transport codes 0x100 + alert.
constexpr std::uint64_t kCryptoErrorBase = 0x100;

std::string transport_code_text(std::uint64_t code) {
    // Covers codes 0x100 to 0x1ff; e.g. 0x128 gives alert 40, with a name only when GnuTLS has one
    // for it.
    if (code >= kCryptoErrorBase && code <= kCryptoErrorBase + 0xff) {
        auto alert = static_cast<gnutls_alert_description_t>(code - kCryptoErrorBase);
        const char* name = gnutls_alert_get_name(alert);
        return "TLS alert " + std::to_string(code - kCryptoErrorBase) +
               (name ? std::string(" (") + name + ")" : "");
    }
    return "transport error " + std::to_string(code);
}

}  // namespace

std::string CloseInfo::describe() const {
    std::string who;
    switch (by) {
        case By::Local:
            who = "closed locally";
            break;
        case By::Peer:
            who = "closed by peer";
            break;
        case By::Library:
            who = "closed by the transport";
            break;
    }
    std::string text = who;
    if (application) {
        text += " with code " + std::to_string(code);
    } else if (code != 0) {
        text += " with " + transport_code_text(code);
    }
    if (!reason.empty()) text += ": " + reason;
    return text;
}

harlune::Error to_error(const Error& error) {
    harlune::Error out(error.message);
    // The int is the enumerator's value, so it follows the declaration order of Errc.
    out.code = static_cast<int>(error.code);
    return out;
}

}  // namespace harlune::p2p
