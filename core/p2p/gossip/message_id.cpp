/*
 * Derives the duplicate-suppression id of a broadcast as one SHA-256 digest, fed through
 * libsodium's streaming interface with a fixed domain text and then the topic, origin, nonce and
 * payload.
 */
#include "core/p2p/gossip/message_id.hpp"

#include <sodium.h>

#include <string_view>

namespace harlune::gossip {

MessageId message_id(const TopicId& topic, const PeerId& origin, const Nonce& nonce,
                     std::span<const std::uint8_t> payload) {
    static constexpr std::string_view kDomain = "harlune/gossip/msg/v1";
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    // The domain text goes first so these digests stay apart from SHA-256 values over the same
    // bytes used elsewhere; every node feeds the fields in this same order.
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(kDomain.data()), kDomain.size());
    crypto_hash_sha256_update(&st, topic.data(), topic.size());
    crypto_hash_sha256_update(&st, origin.data(), origin.size());
    crypto_hash_sha256_update(&st, nonce.data(), nonce.size());
    crypto_hash_sha256_update(&st, payload.data(), payload.size());
    MessageId id{};
    crypto_hash_sha256_final(&st, id.data());
    return id;
}

}  // namespace harlune::gossip
