/*
 * Encodes a validated entry into the fixed byte layout the chain hashes, and reads that layout
 * back. encoded_size gives the exact length, so append_entry_bytes resizes once and writes through
 * a raw pointer, aborting if the writers end anywhere else. ByteReader mirrors the writers: a
 * short read or a bad presence byte sets a failure that sticks, after which reads return zeros or
 * empty views. So read_entry_bytes checks ok once at the end, together with having used every
 * byte.
 */
#include "core/journal/entry_bytes.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace harlune {

namespace {

// Each writer puts its bytes at p and returns the position after them.
char* put_be64(char* p, std::uint64_t v) {
    // Swapping on little-endian hosts makes the stored order big-endian on every platform;
    // big-endian hosts copy as is.
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
    return p + 8;
}

char* put_be32(char* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
    return p + 4;
}

// High half first.
char* put_be128(char* p, u128 v) {
    // Example: v = 2^64 + 5 writes the eight bytes 00..01, then 00..05.
    return put_be64(put_be64(p, static_cast<std::uint64_t>(v >> 64)), static_cast<std::uint64_t>(v));
}

char* put_u8(char* p, std::uint8_t v) {
    *p = static_cast<char>(v);
    return p + 1;
}

char* put_bytes(char* p, std::string_view bytes) {
    std::memcpy(p, bytes.data(), bytes.size());
    return p + bytes.size();
}

char* put_text(char* p, const std::string& text) {
    // Texts come from bounded journal lines and requests, far below 4 GiB.
    p = put_be32(p, static_cast<std::uint32_t>(text.size()));
    return put_bytes(p, text);
}

char* put_optional_text(char* p, const std::optional<std::string>& text) {
    if (!text) return put_u8(p, 0);
    return put_text(put_u8(p, 1), *text);
}

std::size_t encoded_size(const LedgerEntry& e) {
    // Domain text, kind byte, seq, and the delta-count byte; each optional below adds its presence
    // byte, plus its value when set.
    std::size_t n = kEntryDomain.size() + 1 + 8 + 1;
    // Example: one delta with asset "USD" adds 1 + 16 + 4 + 3 + 16 = 40 bytes.
    for (const LedgerDelta& d : e.deltas) n += 1 + 16 + 4 + d.asset.size() + 16;
    n += e.order_id ? 1 + 16 : 1;
    n += e.give ? 1 + 4 + e.give->size() : 1;
    n += e.want ? 1 + 4 + e.want->size() : 1;
    n += e.price ? 1 + 8 : 1;
    n += e.fact_hash ? 1 + 32 : 1;
    return n;
}

// Reads what the writers above wrote; every read past the end or of a wrong marker clears ok.
class ByteReader {
  public:
    explicit ByteReader(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    bool ok() const { return ok_; }
    bool at_end() const { return p_ == end_; }

    bool take(std::string_view expected) {
        const char* at = span(expected.size());
        return at != nullptr && std::memcmp(at, expected.data(), expected.size()) == 0;
    }
    std::uint8_t u8() {
        const char* at = span(1);
        // On failure the value is 0; callers rely on ok() rather than on what was returned.
        return at != nullptr ? static_cast<std::uint8_t>(*at) : 0;
    }
    std::uint32_t be32() {
        std::uint32_t v = 0;
        if (const char* at = span(4)) std::memcpy(&v, at, 4);
        // The swap runs even after a failed read, which leaves zero as zero.
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
        return v;
    }
    std::uint64_t be64() {
        std::uint64_t v = 0;
        if (const char* at = span(8)) std::memcpy(&v, at, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        return v;
    }
    u128 be128() {
        const u128 high = be64();
        // The high half is read first, matching put_be128.
        return high << 64 | be64();
    }
    std::string_view text() {
        const std::uint32_t n = be32();
        // span rejects a length longer than what remains and gives an empty view, so a corrupt
        // length fails the read instead of running past `end_`.
        const char* at = span(n);
        return at != nullptr ? std::string_view(at, n) : std::string_view();
    }
    // A presence byte: 0 or 1.
    bool present() {
        const std::uint8_t flag = u8();
        // A flag other than 0 or 1 fails the read but is still reported as absent.
        if (flag > 1) ok_ = false;
        return flag == 1;
    }
    void optional_text(std::optional<std::string>& out, TextSpares& spares) {
        if (present()) {
            spares.set(out, text());
        } else {
            spares.clear(out);
        }
    }
    void bytes(std::uint8_t* out, std::size_t n) {
        if (const char* at = span(n)) std::memcpy(out, at, n);
    }

  private:
    const char* span(std::size_t n) {
        // Once ok_ is false, every later span fails too, so reads after an error consume nothing.
        if (!ok_ || static_cast<std::size_t>(end_ - p_) < n) {
            ok_ = false;
            return nullptr;
        }
        const char* at = p_;
        p_ += n;
        return at;
    }

    const char* p_;
    const char* end_;
    bool ok_ = true;
};

}  // namespace

void append_entry_bytes(std::string& out, const LedgerEntry& e) {
    // Sized once and written through a pointer: the chain encodes every entry at replay.
    const std::size_t start = out.size();
    out.resize(start + encoded_size(e));
    char* p = out.data() + start;
    p = put_bytes(p, kEntryDomain);
    p = put_u8(p, e.kind);
    p = put_be64(p, e.seq);
    p = put_u8(p, static_cast<std::uint8_t>(e.deltas.size()));  // modulo 256 by design
    for (const LedgerDelta& d : e.deltas) {
        p = put_u8(p, d.cls);
        p = put_be128(p, d.owner);
        p = put_text(p, d.asset);
        p = put_be128(p, static_cast<u128>(d.amt));  // two's complement
    }
    p = e.order_id ? put_be128(put_u8(p, 1), *e.order_id) : put_u8(p, 0);
    p = put_optional_text(p, e.give);
    p = put_optional_text(p, e.want);
    p = e.price ? put_be64(put_u8(p, 1), *e.price) : put_u8(p, 0);
    if (e.fact_hash) {
        p = put_u8(p, 1);
        p = put_bytes(p, std::string_view(reinterpret_cast<const char*>(e.fact_hash->data()), 32));
    } else {
        p = put_u8(p, 0);
    }
    // The size above and the writes here describe the same layout.
    if (p != out.data() + out.size()) std::abort();
}

bool read_entry_bytes(std::string_view bytes, std::size_t delta_count, LedgerEntry& out, TextSpares& spares) {
    ByteReader r(bytes);
    if (!r.take(kEntryDomain)) return false;
    out.kind = r.u8();
    out.seq = r.be64();
    // The stored byte is compared with the passed count reduced the same way: 300 deltas store 44.
    if (r.u8() != static_cast<std::uint8_t>(delta_count)) return false;
    // Sized from the passed count, not the stored byte, so an entry with more than 255 deltas
    // reads back whole.
    spares.resize_deltas(out.deltas, delta_count);
    for (LedgerDelta& d : out.deltas) {
        d.cls = r.u8();
        d.owner = r.be128();
        // On a failed read this assigns an empty asset; the result is discarded by the final ok
        // check.
        d.asset.assign(r.text());
        d.amt = static_cast<i128>(r.be128());  // two's complement
    }
    if (r.present()) {
        out.order_id = r.be128();
    } else {
        out.order_id.reset();
    }
    r.optional_text(out.give, spares);
    r.optional_text(out.want, spares);
    if (r.present()) {
        out.price = r.be64();
    } else {
        out.price.reset();
    }
    if (r.present()) {
        // The array is made present before its bytes are read in; on a short read the false return
        // makes its content irrelevant.
        out.fact_hash.emplace();
        r.bytes(out.fact_hash->data(), out.fact_hash->size());
    } else {
        out.fact_hash.reset();
    }
    // at_end rejects trailing bytes, so only an exact encoding is accepted.
    return r.ok() && r.at_end();
}

// Fresh-buffer form of append_entry_bytes for callers that keep no buffer of their own.
std::string entry_bytes(const LedgerEntry& e) {
    std::string out;
    append_entry_bytes(out, e);
    return out;
}

}  // namespace harlune
