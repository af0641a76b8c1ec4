#include "core/p2p/endpoint_id.hpp"

#include <sodium.h>

#include <cstdlib>

namespace harlune::p2p {
namespace {

void ensure_sodium() {
    // sodium_init is idempotent and thread-safe; -1 means the library cannot work at all.
    if (sodium_init() < 0) std::abort();
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case is refused on purpose: one id, one text
}

}  // namespace

std::string EndpointId::to_text() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(kTextSize, '0');
    for (std::size_t i = 0; i < kSize; ++i) {
        text[2 * i] = kDigits[bytes_[i] >> 4];
        text[2 * i + 1] = kDigits[bytes_[i] & 0x0f];
    }
    return text;
}

std::optional<EndpointId> endpoint_id_from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != EndpointId::kSize) return std::nullopt;
    ensure_sodium();
    if (crypto_core_ed25519_is_valid_point(bytes.data()) != 1) return std::nullopt;
    std::array<std::uint8_t, EndpointId::kSize> raw{};
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    return EndpointId(raw);
}

std::optional<EndpointId> parse_endpoint_id(std::string_view text) {
    if (text.size() != EndpointId::kTextSize) return std::nullopt;
    std::array<std::uint8_t, EndpointId::kSize> raw{};
    for (std::size_t i = 0; i < EndpointId::kSize; ++i) {
        int hi = hex_value(text[2 * i]);
        int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        raw[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return endpoint_id_from_bytes(raw);
}

namespace {

EndpointId derive_public(const std::array<std::uint8_t, SecretKey::kSize>& seed) {
    ensure_sodium();
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    sodium_memzero(sk.data(), sk.size());
    return EndpointId(pk);
}

}  // namespace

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
    sodium_memzero(seed.data(), seed.size());
    return key;
}

std::optional<SecretKey> SecretKey::from_bytes(std::span<const std::uint8_t> seed) {
    if (seed.size() != kSize) return std::nullopt;
    std::array<std::uint8_t, kSize> raw{};
    std::copy(seed.begin(), seed.end(), raw.begin());
    SecretKey key(raw);
    sodium_memzero(raw.data(), raw.size());
    return key;
}

}  // namespace harlune::p2p
