#include "core/engine/request_meta.hpp"

#include <algorithm>
#include <string>

namespace harlune {

JsonValue request_meta(std::uint64_t n, std::string_view src, std::uint64_t ts) {
    JsonValue::Object meta;
    meta.emplace("n", JsonValue(n));
    meta.emplace("src", JsonValue(src));
    meta.emplace("ts", JsonValue(ts));
    return JsonValue(std::move(meta));
}

void JournaledMarks::note(const Entry& entry) {
    if (!entry.meta) return;
    const JsonValue* n = entry.meta->find("n");
    const JsonValue* src = entry.meta->find("src");
    if (n == nullptr || src == nullptr || !n->is_u64() || !src->is_string()) return;
    note(n->as_u64(), src->as_string());
}

void JournaledMarks::note(std::optional<std::uint64_t> n, std::optional<std::string_view> src) {
    if (!n || !src) return;
    if (*src == kGameOutboxLabel) {
        outbox = std::max(outbox, *n);
    } else if (*src == kWebOutboxLabel) {
        web_outbox = std::max(web_outbox, *n);
    }
}

std::optional<std::string> unanswered_warning(std::string_view label, std::uint64_t answered,
                                              std::uint64_t journaled) {
    if (journaled <= answered) return std::nullopt;
    return std::string(label) + " #" + std::to_string(journaled) +
           " was journaled but has no answer; not carried out again";
}

}  // namespace harlune
