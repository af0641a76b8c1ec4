#pragma once
// Node identities: an Ed25519 key pair. The endpoint id is the 32-byte public key; its text form is
// 64 lower-case hex digits.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace harlune::p2p {

class EndpointId {
  public:
    static constexpr std::size_t kSize = 32;
    static constexpr std::size_t kTextSize = 64;

    // The caller vouches that `bytes` is a valid curve point (parse_endpoint_id and the TLS layer check).
    explicit EndpointId(const std::array<std::uint8_t, kSize>& bytes) : bytes_(bytes) {}

    const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }
    std::string to_text() const;  // 64 lower-case hex digits

    friend auto operator<=>(const EndpointId&, const EndpointId&) = default;

  private:
    std::array<std::uint8_t, kSize> bytes_;
};

// Strict parser of the text form: exactly 64 lower-case hex digits naming a valid Ed25519 curve point
// (libsodium crypto_core_ed25519_is_valid_point: on the curve, in the main subgroup, not of small order).
// Anything else (upper case, white space, other length) gives nothing.
std::optional<EndpointId> parse_endpoint_id(std::string_view text);

// Checks raw key bytes the same way as parse_endpoint_id.
std::optional<EndpointId> endpoint_id_from_bytes(std::span<const std::uint8_t> bytes);

// The node's Ed25519 secret key: the 32-byte seed. Wiped when destroyed.
class SecretKey {
  public:
    static constexpr std::size_t kSize = 32;

    static SecretKey generate();  // from libsodium's cryptographic random source
    static std::optional<SecretKey> from_bytes(std::span<const std::uint8_t> seed);  // exactly 32 bytes

    SecretKey(const SecretKey& other);
    SecretKey& operator=(const SecretKey& other);
    ~SecretKey();

    const std::array<std::uint8_t, kSize>& bytes() const { return seed_; }
    const EndpointId& public_id() const { return id_; }

  private:
    explicit SecretKey(const std::array<std::uint8_t, kSize>& seed);
    std::array<std::uint8_t, kSize> seed_;
    EndpointId id_;
};

}  // namespace harlune::p2p
