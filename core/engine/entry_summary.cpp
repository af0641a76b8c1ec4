#include "core/engine/entry_summary.hpp"

#include "core/ledger/entry_kind.hpp"

namespace harlune {

namespace {

constexpr std::size_t kOwnerPrefix = 8;  // characters

// The first `count` characters of UTF-8 text: a character starts at every byte that is not a
// continuation byte (10xxxxxx), so a cut never splits one.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts && seen++ == count) return text.substr(0, i);
    }
    return text;
}

}  // namespace

std::string entry_summary(const Entry& entry) {
    std::string out(entry_kind_name(entry.kind));
    out.push_back(' ');
    if (entry.deltas.empty()) {
        out.append(" []");
        return out;
    }
    const Delta& d = entry.deltas.front();
    out.append(std::to_string(d.cls)).push_back(':');
    out.append(first_chars(d.owner, kOwnerPrefix));
    out.append(" [").append(d.asset).push_back(' ');
    out.append(d.amt).push_back(']');
    return out;
}

}  // namespace harlune
