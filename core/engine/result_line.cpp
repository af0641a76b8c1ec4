/*
 * Serializes one outbox answer as a compact JSON object. The writer emits members in the order it
 * is given them, so each branch calls it with its keys already sorted.
 */
#include "core/engine/result_line.hpp"

#include "core/json/json_object_writer.hpp"

namespace harlune {

std::string result_line_text(const ResultLine& line) {
    // Keys in ascending order: "error" < "n" < "ok" < "result".
    std::string out;
    JsonObjectWriter w(out);
    if (const auto* result = std::get_if<JsonValue>(&line.outcome)) {
        w.u64("n", line.n);
        w.boolean("ok", true);
        w.value("result", *result);
    } else {
        w.string("error", std::get<std::string>(line.outcome));
        w.u64("n", line.n);
        w.boolean("ok", false);
    }
    w.close();
    return out;
}

}  // namespace harlune
