/*
 * Hashes an attest fact by streaming its domain text and then each field, length-prefixed, into
 * one SHA-256. A number tick is first turned into its decimal digits and then written the same way
 * as a text tick.
 */
#include "core/journal/hash_fact.hpp"

#include <charconv>

#include "core/journal/entry_bytes.hpp"

namespace harlune {

namespace {
void put_text(Sha256& h, std::string_view text) {
    const auto n = static_cast<std::uint32_t>(text.size());
    // The length goes big-endian before the bytes: 300 becomes 00 00 01 2C.
    const std::uint8_t len[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    h.update(len, sizeof len);
    h.update(text);
}
}  // namespace

Hash32 hash_fact(const Fact& fact) {
    Sha256 h;
    h.update(kFactDomain);
    put_text(h, fact.ns);
    put_text(h, fact.kind);
    put_text(h, fact.subject);
    put_text(h, fact.value);
    if (fact.tick.is_number()) {
        char digits[24];
        // Only the digits up to r.ptr are hashed; there is no terminator.
        auto r = std::to_chars(digits, digits + sizeof digits, fact.tick.as_number());
        put_text(h, std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
    } else {
        put_text(h, fact.tick.as_text());
    }
    return h.finish();
}

}  // namespace harlune
