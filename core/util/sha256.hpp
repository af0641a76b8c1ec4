#pragma once
// SHA-256 for the journal chain, the fact hashes, the outbox line chain and the world's gossip topic. A
// thin wrapper over OpenSSL's low-level calls, which skip the algorithm lookup the EVP layer does on every
// call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace harlune {

using Hash32 = std::array<std::uint8_t, 32>;

// Incremental SHA-256. Cheap to construct (no allocation, no algorithm lookup), so hot paths
// may make one per hash.
class Sha256 {
  public:
    Sha256();
    Sha256& update(const void* data, std::size_t len);
    Sha256& update(std::string_view bytes) { return update(bytes.data(), bytes.size()); }
    Sha256& update(const Hash32& h) { return update(h.data(), h.size()); }
    // Ends the hash; the object must not be updated afterwards.
    Hash32 finish();

  private:
    alignas(8) unsigned char state_[112];
};

// SHA-256 of one contiguous byte string.
Hash32 sha256(std::string_view bytes);

}  // namespace harlune
