#include "core/util/utf8_lossy.hpp"

namespace harlune {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the length of the maximal ill-formed
// prefix to replace (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = at(i);
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) break;
        unsigned char b = at(i + k);
        bool ok = (k == 1) ? (b >= lo && b <= hi) : is_cont(b);
        if (!ok) break;
    }
    if (k == need + 1) return need + 1;
    bad = k;  // the lead byte and the continuation bytes that were still acceptable
    return 0;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    std::size_t run = 0;  // start of the pending well-formed run
    while (i < bytes.size()) {
        std::size_t bad = 0;
        std::size_t len = sequence_at(bytes, i, bad);
        if (len != 0) {
            i += len;
            continue;
        }
        out.append(bytes.substr(run, i - run));
        out.append(kReplacement);
        i += bad;
        run = i;
    }
    out.append(bytes.substr(run));
    return out;
}

std::size_t utf8_floor_boundary(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    while (at > 0 && is_cont(static_cast<unsigned char>(text[at]))) --at;
    return at;
}

std::size_t utf8_ceil_boundary(std::string_view text, std::size_t at) {
    while (at < text.size() && is_cont(static_cast<unsigned char>(text[at]))) ++at;
    return at < text.size() ? at : text.size();
}

}  // namespace harlune
