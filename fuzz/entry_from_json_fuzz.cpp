// Any bytes: entry_from_json and parse_json_value return a record or an error, never crash; a value
// that reads is written canonically and reads back as the same value. A text the journal's fast
// reading takes reads and converts the same way by entry_from_json and convert_entry: the same
// validated entry and the same meta members.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/journal/convert_entry.hpp"
#include "core/journal/entry_bytes.hpp"
#include "core/journal/stored_entry.hpp"
#include "core/journal/written_line.hpp"
#include "core/json/json_write.hpp"
#include "core/records/entry.hpp"

namespace {

void check_fast_reading(std::string_view text, const harlune::JsonResult<harlune::Entry>& e) {
    harlune::LedgerEntry fast;
    harlune::WrittenMeta meta;
    if (!harlune::convert_written_line(text, fast, meta)) return;
    if (!e.has_value()) std::abort();
    auto converted = harlune::convert_entry(*e);
    const auto* slow = std::get_if<harlune::LedgerEntry>(&converted);
    if (slow == nullptr || harlune::entry_bytes(fast) != harlune::entry_bytes(*slow)) std::abort();
    const harlune::StoredEntry a(text, fast, meta);
    const harlune::StoredEntry b(text, *slow, e->meta ? &*e->meta : nullptr);
    for (std::size_t i = 0; i < meta.count; ++i) {
        const std::string_view key = meta.members[i].key;
        if (a.meta_u64(key) != b.meta_u64(key) || a.meta_string(key) != b.meta_string(key)) std::abort();
    }
    if (a.meta_string("h") != b.meta_string("h")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto e = harlune::entry_from_json(text);
    if (!e.has_value() && e.error().message.empty()) std::abort();
    check_fast_reading(text, e);

    auto v = harlune::parse_json_value(text);
    if (v.has_value()) {
        std::string once = harlune::canonical_json(*v);
        auto back = harlune::parse_json_value(once);
        if (!back.has_value()) std::abort();
        if (harlune::canonical_json(*back) != once) std::abort();
    } else if (!v.error().has_position) {
        std::abort();  // syntax faults always carry a position
    }
    return 0;
}
