// The low-level SHA256_* calls are deprecated in OpenSSL 3 but are the fast path: the EVP layer
// and the one-shot SHA256() look the algorithm up on every call, which dominates a 200-byte hash.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "core/util/sha256.hpp"

#include <openssl/sha.h>

#include <cstdlib>

namespace harlune {

namespace {
SHA256_CTX* ctx_of(unsigned char* state) {
    return reinterpret_cast<SHA256_CTX*>(state);
}
}  // namespace

Sha256::Sha256() {
    static_assert(sizeof(SHA256_CTX) <= sizeof(state_));
    static_assert(alignof(SHA256_CTX) <= 8);
    // SHA256_Init cannot fail for a valid context.
    SHA256_Init(ctx_of(state_));
}

Sha256& Sha256::update(const void* data, std::size_t len) {
    SHA256_Update(ctx_of(state_), data, len);
    return *this;
}

Hash32 Sha256::finish() {
    Hash32 out;
    SHA256_Final(out.data(), ctx_of(state_));
    return out;
}

Hash32 sha256(std::string_view bytes) {
    return Sha256().update(bytes).finish();
}

}  // namespace harlune
