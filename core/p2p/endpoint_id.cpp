/*
 * Converts Ed25519 public keys to and from 64-digit lower-case hex text, and accepts raw key bytes
 * only if libsodium finds them to be a valid curve point. It also derives a node's public id from
 * a 32-byte secret seed. Before any point check, key derivation or random draw, ensure_sodium runs
 * first. Temporary copies of the seed are wiped once the key holds its own copy.
 */
#include "core/p2p/endpoint_id.hpp"

#include <sodium.h>

#include <cstdlib>

#include "core/util/hex.hpp"

namespace harlune::p2p {
namespace {

void ensure_sodium() {
    // sodium_init is idempotent and thread-safe; -1 means the library cannot work at all.
    if (sodium_init() < 0) std::abort();
}

}  // namespace

std::string EndpointId::to_text() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(kTextSize, '0');
    for (std::size_t i = 0; i < kSize; ++i) {
        // Each byte becomes two digits, high nibble first, at positions 2i and 2i+1: 0x3a gives
        // '3' then 'a'.
        text[2 * i] = kDigits[bytes_[i] >> 4];
        text[2 * i + 1] = kDigits[bytes_[i] & 0x0f];
    }
    return text;
}

std::optional<EndpointId> endpoint_id_from_bytes(std::span<const std::uint8_t> bytes) {
    // A wrong length returns nothing before libsodium is touched.
    if (bytes.size() != EndpointId::kSize) return std::nullopt;
    ensure_sodium();
    // The check passes only when the result is exactly 1; any other result rejects the bytes.
    if (crypto_core_ed25519_is_valid_point(bytes.data()) != 1) return std::nullopt;
    std::array<std::uint8_t, EndpointId::kSize> raw{};
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    return EndpointId(raw);
}

std::optional<EndpointId> parse_endpoint_id(std::string_view text) {
    // Upper case is refused on purpose: one id, one text.
    for (char c : text) {
        if (c >= 'A' && c <= 'F') return std::nullopt;
    }
    std::array<std::uint8_t, EndpointId::kSize> raw{};
    // The text decodes into a 32-byte buffer and then goes through endpoint_id_from_bytes, so text
    // and raw bytes pass the same point test.
    if (!hex_decode(text, raw.data(), raw.size())) return std::nullopt;
    return endpoint_id_from_bytes(raw);
}

namespace {

EndpointId derive_public(const std::array<std::uint8_t, SecretKey::kSize>& seed) {
    ensure_sodium();
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    // The same seed always yields the same public key. The expanded secret key also holds the
    // seed, which is why it is wiped right after.
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    sodium_memzero(sk.data(), sk.size());
    return EndpointId(pk);
}

}  // namespace

// The id is derived once here, so public_id() stays fixed for the key's life; the defaulted copy
// operations copy both seed and id.
SecretKey::SecretKey(const std::array<std::uint8_t, kSize>& seed) : seed_(seed), id_(derive_public(seed)) {}

SecretKey::SecretKey(const SecretKey& other) = default;

SecretKey& SecretKey::operator=(const SecretKey& other) = default;

SecretKey::~SecretKey() {
    sodium_memzero(seed_.data(), seed_.size());
}

SecretKey SecretKey::generate() {
    ensure_sodium();
    std::array<std::uint8_t, kSize> seed{};
    randombytes_buf(seed.data(), seed.size());
    SecretKey key(seed);
    // The key now holds its own copy, so this local copy of fresh secret bytes is wiped before
    // returning.
    sodium_memzero(seed.data(), seed.size());
    return key;
}

std::optional<SecretKey> SecretKey::from_bytes(std::span<const std::uint8_t> seed) {
    // Any 32 bytes form an Ed25519 seed, so only the length is checked.
    if (seed.size() != kSize) return std::nullopt;
    std::array<std::uint8_t, kSize> raw{};
    std::copy(seed.begin(), seed.end(), raw.begin());
    SecretKey key(raw);
    sodium_memzero(raw.data(), raw.size());
    return key;
}

}  // namespace harlune::p2p
