#pragma once
// Internal to intent_from_json: the variants' field tables and the field phase, which reads a
// variant's fields from the members (object form) or elements (array form) that the tag phase
// stored. Field-phase errors carry no position.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_result.hpp"
#include "core/json/json_value.hpp"
#include "core/records/intent.hpp"

namespace harlune::intent_detail {

inline constexpr std::size_t kVariantCount = 12;

// The "type" texts in variant order.
extern const std::string_view kTypeNames[kVariantCount];

// "one of `deposit`, `redeem`, ..., `attest`": the expectation of the unknown-variant message.
std::string_view type_names_expected();

// The variant index of a type text; kVariantCount when it names none (exact bytes, case matters).
std::size_t variant_index(std::string_view type);

using Members = std::vector<std::pair<std::string, JsonValue>>;  // document order, duplicates kept
using Elements = std::vector<JsonValue>;                         // after the tag, in order

JsonResult<Intent> read_fields_object(std::size_t variant, const Members& members);
JsonResult<Intent> read_fields_array(std::size_t variant, const Elements& elements);

}  // namespace harlune::intent_detail
