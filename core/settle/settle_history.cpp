/*
 * Turns a settlement record into one canonical JSON line and appends it to the history file in
 * data_dir.
 */
#include "core/settle/settle_history.hpp"

#include "core/json/json_value.hpp"
#include "core/json/json_write.hpp"
#include "core/util/files.hpp"

namespace harlune {

namespace {

// An empty optional becomes JSON null, so every key appears in every line.
template <class T>
JsonValue or_null(const std::optional<T>& v) {
    return v ? JsonValue(*v) : JsonValue();
}

}  // namespace

std::string settle_history_line(const SettleHistoryRecord& r) {
    JsonValue::Object o;
    o.emplace("entries", or_null(r.entries));
    o.emplace("error", or_null(r.error));
    o.emplace("ms", JsonValue(r.ms));
    o.emplace("ok", JsonValue(r.ok));
    o.emplace("reason", JsonValue(r.reason));
    o.emplace("root", or_null(r.root));
    o.emplace("settled_seq", or_null(r.settled_seq));
    o.emplace("through", JsonValue(r.through));
    o.emplace("ts", JsonValue(r.ts));
    o.emplace("tx", or_null(r.tx));
    return canonical_json(JsonValue(std::move(o)));
}

// append_line's result is discarded, so a failed write leaves the history a line short while the
// caller carries on unaffected.
void append_settle_history(const std::filesystem::path& data_dir, const SettleHistoryRecord& record) {
    (void)append_line(data_dir / kSettleHistoryFile, settle_history_line(record));
}

}  // namespace harlune
