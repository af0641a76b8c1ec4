#include "core/journal/entry_bytes.hpp"

namespace harlune {

namespace {

void put_u8(std::string& out, std::uint8_t v) {
    out.push_back(static_cast<char>(v));
}

template <class U>
void put_be(std::string& out, U v, int bytes) {
    char buf[16];
    for (int i = bytes - 1; i >= 0; --i) {
        buf[i] = static_cast<char>(static_cast<std::uint8_t>(v));
        v >>= 8;
    }
    out.append(buf, static_cast<std::size_t>(bytes));
}

void put_text(std::string& out, const std::string& text) {
    // Texts come from bounded journal lines and requests, far below 4 GiB.
    put_be(out, static_cast<std::uint32_t>(text.size()), 4);
    out.append(text);
}

void put_optional_text(std::string& out, const std::optional<std::string>& text) {
    if (!text) return put_u8(out, 0);
    put_u8(out, 1);
    put_text(out, *text);
}

}  // namespace

void append_entry_bytes(std::string& out, const LedgerEntry& e) {
    out.append(kEntryDomain);
    put_u8(out, e.kind);
    put_be(out, e.seq, 8);
    put_u8(out, static_cast<std::uint8_t>(e.deltas.size()));  // modulo 256 by design
    for (const LedgerDelta& d : e.deltas) {
        put_u8(out, d.cls);
        put_be(out, d.owner, 16);
        put_text(out, d.asset);
        put_be(out, static_cast<u128>(d.amt), 16);  // two's complement
    }
    if (e.order_id) {
        put_u8(out, 1);
        put_be(out, *e.order_id, 16);
    } else {
        put_u8(out, 0);
    }
    put_optional_text(out, e.give);
    put_optional_text(out, e.want);
    if (e.price) {
        put_u8(out, 1);
        put_be(out, *e.price, 8);
    } else {
        put_u8(out, 0);
    }
    if (e.fact_hash) {
        put_u8(out, 1);
        out.append(reinterpret_cast<const char*>(e.fact_hash->data()), e.fact_hash->size());
    } else {
        put_u8(out, 0);
    }
}

std::string entry_bytes(const LedgerEntry& e) {
    std::string out;
    append_entry_bytes(out, e);
    return out;
}

}  // namespace harlune
