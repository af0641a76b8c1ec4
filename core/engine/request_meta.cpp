#include "core/engine/request_meta.hpp"

#include <algorithm>
#include <string>

namespace harlune {

JsonValue request_meta(std::uint64_t n, std::string_view src, std::string_view hash, std::uint64_t ts) {
    JsonValue::Object meta;
    meta.emplace("hash", JsonValue(hash));
    meta.emplace("n", JsonValue(n));
    meta.emplace("src", JsonValue(src));
    meta.emplace("ts", JsonValue(ts));
    return JsonValue(std::move(meta));
}

void JournaledLine::note(std::uint64_t n, std::optional<std::string_view> hash) {
    if (hash) {
        last = CarriedLine{n, std::string(*hash)};
    } else if (last && !last->hash) {
        last->n = std::max(last->n, n);
    } else {
        last = CarriedLine{n, std::nullopt};
    }
}

void JournaledMarks::note(const Entry& entry) {
    if (!entry.meta) return;
    const JsonValue* n = entry.meta->find("n");
    const JsonValue* src = entry.meta->find("src");
    const JsonValue* hash = entry.meta->find("hash");
    if (n == nullptr || src == nullptr || !n->is_u64() || !src->is_string()) return;
    std::optional<std::string_view> h;
    if (hash != nullptr && hash->is_string()) h = hash->as_string();
    note(n->as_u64(), src->as_string(), h);
}

void JournaledMarks::note(std::optional<std::uint64_t> n, std::optional<std::string_view> src,
                          std::optional<std::string_view> hash) {
    if (!n || !src) return;
    if (*src == kGameOutboxLabel) {
        outbox.note(*n, hash);
    } else if (*src == kWebOutboxLabel) {
        web_outbox.note(*n, hash);
    }
}

}  // namespace harlune
