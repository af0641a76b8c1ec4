#include "core/engine/start_mark.hpp"

#include <algorithm>

namespace harlune {

OutboxStart outbox_start(std::string_view label, std::uint64_t answered,
                         const std::optional<CarriedLine>& journaled, const std::optional<CarriedLine>& saved,
                         const HeldLines& held) {
    struct Candidate {
        const CarriedLine* line;
        bool journaled;
        bool held;
    };
    std::vector<Candidate> candidates;
    std::vector<LineId> lookups;
    for (auto [line, in_journal] : {std::pair{&journaled, true}, std::pair{&saved, false}}) {
        if (!*line || (*line)->n <= answered) continue;
        candidates.push_back({&**line, in_journal, !(*line)->hash});
        if ((*line)->hash) lookups.push_back(LineId{(*line)->n, *(*line)->hash});
    }
    if (!lookups.empty()) {
        const std::vector<bool> found = held(lookups);
        std::size_t i = 0;
        for (Candidate& c : candidates) {
            if (c.line->hash) c.held = i < found.size() && found[i++];
        }
    }

    OutboxStart out{answered, {}};
    const Candidate* top_held = nullptr;
    std::uint64_t top_other = 0;
    for (const Candidate& c : candidates) {
        if (!c.held) {
            top_other = std::max(top_other, c.line->n);
            continue;
        }
        // The journal wins a tie: the provenance file holds the same line then.
        if (top_held == nullptr || c.line->n > top_held->line->n) top_held = &c;
    }
    const std::string prefix = std::string(label) + " #";
    if (top_held != nullptr) {
        out.skip_through = top_held->line->n;
        out.notices.push_back(
            {"warn", prefix + std::to_string(top_held->line->n) +
                         (top_held->journaled ? " was journaled" : " was saved in provenance") +
                         " but has no answer; not carried out again"});
    } else if (top_other != 0) {
        out.notices.push_back(
            {"info", prefix + std::to_string(top_other) +
                         " was carried out from another chain; this outbox is carried out from #" +
                         std::to_string(answered + 1)});
    }
    return out;
}

}  // namespace harlune
