/*
 * Builds the JSON answers of deposits and fills, either from live amounts or from the numbers a
 * StoredRequest kept. A line answered again at start-up therefore gets the same object it would
 * have got when it was first carried out.
 */
#include "core/engine/request_answers.hpp"

#include <optional>

#include "core/records/delta_build.hpp"

namespace harlune {

namespace {

// Any amount outside 0..UINT64_MAX, such as a negative delta, shows as 0 instead of failing the
// answer.
JsonValue milli_json(i128 v) {
    if (v >= 0 && v <= static_cast<i128>(UINT64_MAX)) return JsonValue(static_cast<std::uint64_t>(v));
    return JsonValue(std::uint64_t{0});
}

i128 amount_or_zero(const std::string& text) {
    std::optional<i128> v = parse_amount(text);
    return v ? *v : 0;
}

}  // namespace

JsonValue deposit_result(const Intent::Deposit& requested, std::uint64_t dia_items, std::uint64_t nsc_items) {
    JsonValue::Object r;
    r.emplace("accepted_dia", JsonValue(dia_items));
    r.emplace("accepted_nsc", JsonValue(nsc_items));
    r.emplace("return_dia", JsonValue(requested.dia - dia_items));
    r.emplace("return_nsc", JsonValue(requested.nsc - nsc_items));
    return JsonValue(std::move(r));
}

JsonValue fill_result(i128 filled_milli, i128 paid_milli) {
    JsonValue::Object r;
    r.emplace("filled_milli", milli_json(filled_milli));
    r.emplace("paid_milli", milli_json(paid_milli));
    return JsonValue(std::move(r));
}

JsonValue fill_result(const Entry& fill) {
    const i128 first = fill.deltas.empty() ? 0 : amount_or_zero(fill.deltas[0].amt);
    const i128 fourth = fill.deltas.size() < 4 ? 0 : amount_or_zero(fill.deltas[3].amt);
    // Negating kI128Min would overflow i128, so that value yields 0. For example, a first delta of
    // -2500 gives filled_milli 2500.
    return fill_result(first == kI128Min ? 0 : -first, fourth);
}

std::variant<JsonValue, std::string> stored_answer(const StoredRequest& stored, const Intent& intent) {
    const auto* deposit = std::get_if<Intent::Deposit>(&intent.v);
    switch (stored.shape) {
        case StoredRequest::Shape::Deposit:
            if (deposit == nullptr) break;
            return deposit_result(*deposit, static_cast<std::uint64_t>(stored.a),
                                  static_cast<std::uint64_t>(stored.b));
        case StoredRequest::Shape::Fill:
            return fill_result(stored.a, stored.b);
        case StoredRequest::Shape::Provenance:
            // A Provenance line whose request is a deposit was stored only through its admission,
            // so it is answered with the deposit refusal. Every other mismatch between shape and
            // request falls through to an empty object.
            if (deposit != nullptr) return std::string(kDepositRefusedText);
            break;
        case StoredRequest::Shape::Empty:
            break;
    }
    return JsonValue::object();
}

}  // namespace harlune
