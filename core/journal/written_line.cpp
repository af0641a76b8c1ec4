#include "core/journal/written_line.hpp"

#include <cstring>
#include <iterator>
#include <type_traits>

#include "core/json/json_scan.hpp"
#include "core/ledger/entry_kind.hpp"
#include "core/records/delta_build.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace harlune {

namespace {

#if defined(__SSE2__)
// Lines of up to 64 bytes per word here (2 KiB) get a quote index first; longer ones are scanned
// string by string.
constexpr std::size_t kIndexedWords = 32;

// One pass over the whole line, sixteen bytes at a time, before it is walked: bit k of
// words[k / 64] is set when byte k is a quote. False when the line holds a backslash or a
// control byte anywhere; no line in the written form does (its strings have no escapes and it
// has no white space), so such a line is left to the general reader. With the index the end of
// each string is a bit search in a register instead of a scan that the next step waits for.
bool index_quotes(const unsigned char* p, std::size_t len, std::uint64_t* words) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i bslash = _mm_set1_epi8('\\');
    const __m128i below_space = _mm_set1_epi8(0x1F);
    __m128i bad = _mm_setzero_si128();
    unsigned char tail[64];
    for (std::size_t base = 0; base < len; base += 64) {
        const unsigned char* block = p + base;
        if (len - base < 64) {
            // Padded with blanks, which are neither quotes nor refused.
            std::memset(tail, ' ', sizeof tail);
            std::memcpy(tail, block, len - base);
            block = tail;
        }
        std::uint64_t w = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
            bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(v, bslash),
                                                 _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space)));
            w |=
                static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote))))
                << (16 * k);
        }
        words[base / 64] = w;
    }
    return _mm_movemask_epi8(bad) == 0;
}
#endif

// Moves forward over exactly the bytes it matched; every miss is a plain false. The steps are
// forced inline so that the position stays in a register through the whole line instead of going
// through memory at every call.
#define HARLUNE_STEP [[gnu::always_inline]] inline

class Cursor {
  public:
    explicit Cursor(std::string_view text)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), len_(text.size()) {}

    // From here on strings end at the next quote of `words` (see index_quotes), which must
    // stay alive while the cursor is used.
    void use_index(const std::uint64_t* words) {
        words_ = words;
        wbase_ = 0;
        wbits_ = words[0];
    }

    HARLUNE_STEP bool at_end() const { return i_ == len_; }
    HARLUNE_STEP bool next_is(char c) const { return i_ < len_ && p_[i_] == static_cast<unsigned char>(c); }

    HARLUNE_STEP bool take(char c) {
        if (!next_is(c)) return false;
        ++i_;
        return true;
    }
    // A constant text (a key with its punctuation) of 4 to 16 bytes: it is compared as two words
    // that overlap as needed, both loaded from inside the line, against words the compiler folds
    // from the literal, so no comparison call runs.
    template <std::size_t N>
    HARLUNE_STEP bool take(const char (&s)[N]) {
        constexpr std::size_t n = N - 1;  // without the terminating zero
        static_assert(n >= 4 && n <= 16);
        if (len_ - i_ < n) return false;
        using Word = std::conditional_t<(n <= 8), std::uint32_t, std::uint64_t>;
        constexpr std::size_t w = sizeof(Word);
        Word a, b, ka, kb;
        std::memcpy(&a, p_ + i_, w);
        std::memcpy(&b, p_ + i_ + n - w, w);
        std::memcpy(&ka, s, w);
        std::memcpy(&kb, s + n - w, w);
        if (((a ^ ka) | (b ^ kb)) != 0) return false;
        i_ += n;
        return true;
    }

    // A string without escapes or control characters; its bytes are then its text.
    HARLUNE_STEP bool quoted(std::string_view& out) {
        if (!take('"')) return false;
        std::size_t end;
        if (words_ != nullptr) {
            // Strings are read in line order, so words are only ever left behind; a string always
            // starts at or after wbase_, and its end is the lowest quote bit from its start on.
            while (i_ - wbase_ >= 64) {
                wbase_ += 64;
                if (wbase_ >= len_) return false;
                wbits_ = words_[wbase_ / 64];
            }
            std::uint64_t bits = wbits_ & (~std::uint64_t{0} << (i_ - wbase_));
            while (bits == 0) {
                wbase_ += 64;
                if (wbase_ >= len_) return false;
                bits = wbits_ = words_[wbase_ / 64];
            }
            end = wbase_ + static_cast<std::size_t>(__builtin_ctzll(bits));
        } else {
            end = scan_to_escape(p_, i_, len_);
            if (end == len_ || p_[end] != '"') return false;
        }
        out = {reinterpret_cast<const char*>(p_ + i_), end - i_};
        i_ = end + 1;
        return true;
    }

    // Digits without a leading zero (except "0" itself), at most `max_digits` of them so that
    // the value cannot wrap, and a value of at most `max`.
    HARLUNE_STEP bool number(std::uint64_t& out, std::size_t max_digits, std::uint64_t max) {
        const std::size_t start = i_;
        std::uint64_t v = 0;
        while (i_ < len_ && p_[i_] >= '0' && p_[i_] <= '9') v = v * 10 + (p_[i_++] - '0');
        const std::size_t digits = i_ - start;
        if (digits == 0 || digits > max_digits || (digits > 1 && p_[start] == '0') || v > max) return false;
        out = v;
        return true;
    }

    // A meta value other than a string: an integer of at most 19 digits (always read as an
    // integer, never out of range), true, false or null; `out` is its text.
    HARLUNE_STEP bool plain_scalar(std::string_view& out) {
        const std::size_t start = i_;
        if (i_ < len_ && (p_[i_] == '-' || (p_[i_] >= '0' && p_[i_] <= '9'))) {
            take('-');
            std::uint64_t ignored;
            if (!number(ignored, 19, UINT64_MAX)) return false;
        } else if (!take("true") && !take("false") && !take("null")) {
            return false;
        }
        out = {reinterpret_cast<const char*>(p_ + start), i_ - start};
        return true;
    }

  private:
    const unsigned char* p_;
    std::size_t len_;
    std::size_t i_ = 0;
    const std::uint64_t* words_ = nullptr;
    std::size_t wbase_ = 0;  // line offset of the word in wbits_
    std::uint64_t wbits_ = 0;
};

#undef HARLUNE_STEP

constexpr std::size_t kU8Digits = 3;
constexpr std::size_t kU64Digits = 19;  // 10^19 - 1 < 2^64

// After "[": the deltas up to and past "]".
bool read_deltas(Cursor& c, std::vector<LedgerDelta>& deltas, TextSpares& spares) {
    std::size_t n = 0;
    if (!c.take(']')) {
        do {
            std::uint64_t cls = 0;
            std::string_view owner, asset, amt;
            if (!c.take("{\"cls\":") || !c.number(cls, kU8Digits, UINT8_MAX) || !c.take(",\"owner\":") ||
                !c.quoted(owner) || !c.take(",\"asset\":") || !c.quoted(asset) || !c.take(",\"amt\":") ||
                !c.quoted(amt) || !c.take('}')) {
                return false;
            }
            const auto owner_id = parse_unsigned_decimal(owner);
            const auto milli = parse_amount(amt);
            if (!owner_id || !milli) return false;
            if (n == deltas.size()) spares.resize_deltas(deltas, n + 1);
            LedgerDelta& d = deltas[n++];
            d.cls = static_cast<std::uint8_t>(cls);
            d.owner = *owner_id;
            d.asset.assign(asset);
            d.amt = *milli;
        } while (c.take(','));
        if (!c.take(']')) return false;
    }
    spares.resize_deltas(deltas, n);
    return true;
}

// After "{": the aux members that are there, in the written order, up to and past "}".
bool read_aux(Cursor& c, LedgerEntry& out, TextSpares& spares) {
    static constexpr std::string_view kNames[] = {"orderId", "give", "want", "price"};
    if (c.take('}')) return true;
    std::size_t next = 0;
    do {
        std::string_view key, text;
        if (!c.quoted(key) || !c.take(':') || !c.quoted(text)) return false;
        while (next < std::size(kNames) && kNames[next] != key) ++next;
        if (next == std::size(kNames)) return false;
        switch (next++) {
            case 0:
                out.order_id = parse_unsigned_decimal(text);
                if (!out.order_id) return false;
                break;
            case 1:
                spares.set(out.give, text);
                break;
            case 2:
                spares.set(out.want, text);
                break;
            default: {
                const auto price = parse_unsigned_decimal(text, UINT64_MAX);
                if (!price) return false;
                out.price = static_cast<std::uint64_t>(*price);
            }
        }
    } while (c.take(','));
    return c.take('}');
}

// After "{": the members of a flat meta object up to and past "}".
bool read_meta(Cursor& c, WrittenMeta& meta) {
    if (c.take('}')) return true;
    do {
        if (meta.count == meta.members.size()) return false;
        WrittenMeta::Member& m = meta.members[meta.count++];
        if (!c.quoted(m.key) || !c.take(':')) return false;
        m.is_string = c.next_is('"');
        if (m.is_string ? !c.quoted(m.text) : !c.plain_scalar(m.text)) return false;
    } while (c.take(','));
    return c.take('}');
}

}  // namespace

const WrittenMeta::Member* WrittenMeta::find(std::string_view key) const {
    for (std::size_t i = count; i > 0; --i) {
        if (members[i - 1].key == key) return &members[i - 1];
    }
    return nullptr;
}

std::optional<std::uint64_t> WrittenMeta::as_u64(const Member& m) {
    // Integers here have at most 19 digits, so every one without a sign fits.
    if (m.is_string || m.text.empty() || m.text[0] < '0' || m.text[0] > '9') return std::nullopt;
    std::uint64_t v = 0;
    for (char ch : m.text) v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    return v;
}

bool convert_written_line(std::string_view line, LedgerEntry& out, WrittenMeta& meta) {
    TextSpares spares;
    return convert_written_line(line, out, meta, spares);
}

bool convert_written_line(std::string_view line, LedgerEntry& out, WrittenMeta& meta, TextSpares& spares) {
    Cursor c(line);
#if defined(__SSE2__)
    std::uint64_t quotes[kIndexedWords];
    if (!line.empty() && line.size() <= 64 * kIndexedWords) {
        if (!index_quotes(reinterpret_cast<const unsigned char*>(line.data()), line.size(), quotes))
            return false;
        c.use_index(quotes);
    }
#endif
    std::uint64_t kind = 0;
    if (!c.take("{\"kind\":") || !c.number(kind, kU8Digits, UINT8_MAX) || !c.take(",\"seq\":") ||
        !c.number(out.seq, kU64Digits, UINT64_MAX) || !c.take(",\"deltas\":[")) {
        return false;
    }
    // An attest entry must carry a fact, which the general reader hashes.
    if (kind == code(EntryKind::Attest)) return false;
    out.kind = static_cast<std::uint8_t>(kind);
    if (!read_deltas(c, out.deltas, spares)) return false;

    out.order_id.reset();
    out.price.reset();
    spares.clear(out.give);
    spares.clear(out.want);
    out.fact_hash.reset();
    if (c.take(",\"aux\":{") && !read_aux(c, out, spares)) return false;
    meta.count = 0;
    if (c.take(",\"meta\":{") && !read_meta(c, meta)) return false;
    return c.take('}') && c.at_end();
}

}  // namespace harlune
