/*
 * Carries out a single request as a RequestBatch of one, so it takes the same path as batched
 * requests.
 */
#include "core/engine/carry_out_request.hpp"

#include <utility>

#include "core/engine/request_batch.hpp"

namespace harlune {

RequestOutcome carry_out_request(EngineState& engine, const Config& config, const Intent& intent,
                                 LineTag line, std::uint64_t now) {
    RequestBatch batch(engine, config);
    batch.add(intent, line, now);
    // commit gives one outcome per add, in order, so the front one belongs to this request.
    return std::move(batch.commit().front());
}

}  // namespace harlune
