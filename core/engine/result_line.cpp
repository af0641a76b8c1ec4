#include "core/engine/result_line.hpp"

#include "core/json/json_write.hpp"

namespace harlune {

std::string result_line_text(const ResultLine& line) {
    JsonValue::Object members;
    members.emplace("n", JsonValue(line.n));
    if (const auto* result = std::get_if<JsonValue>(&line.outcome)) {
        members.emplace("ok", JsonValue(true));
        members.emplace("result", *result);
    } else {
        members.emplace("error", JsonValue(std::get<std::string>(line.outcome)));
        members.emplace("ok", JsonValue(false));
    }
    return canonical_json(JsonValue(std::move(members)));
}

}  // namespace harlune
