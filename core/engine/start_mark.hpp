#pragma once
// An outbox's start-up mark: the lines it hands on again after a restart.
//
// A line at or below the largest "n" its results file answers is never handed on again. Above that, a
// line carried out before the restart without its answer reaching the results file (killed between the
// journal append or the provenance save and the answer) is not carried out a second time, provided the
// outbox still holds that very line: same "n" and same "hash", so the same chain up to it. A new outbox
// started again at line 1 (rotated, with its results) holds other lines and is carried out in full.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/request_meta.hpp"
#include "core/outbox/held_lines.hpp"

namespace harlune {

// A start-up log line: (level, message).
struct StartNotice {
    const char* level = "info";
    std::string message;

    bool operator==(const StartNotice& o) const {
        return std::string_view(level) == o.level && message == o.message;
    }
};

struct OutboxStart {
    std::uint64_t skip_through = 0;    // the reader's mark
    std::vector<StartNotice> notices;  // to log once the state exists
};

// Which of the given lines the outbox holds (outbox_holds_lines on the outbox's path).
using HeldLines = std::function<std::vector<bool>(const std::vector<LineId>&)>;

// The mark of the outbox labelled `label` whose results file answers through `answered`, given the last
// line journaled for it and the line of the request whose change the provenance file holds (when that
// request came from this outbox). Only lines above `answered` with a hash are looked up in the outbox;
// a line without a hash (an old journal) counts as held. Notices:
// - the largest held line above `answered`, at "warn": "{label} #{n} was journaled but has no answer; not
//   carried out again", or, when only the provenance file holds it, "{label} #{n} was saved in provenance
//   but has no answer; not carried out again";
// - when no line above `answered` is held but one was looked up, at "info": "{label} #{n} was carried out
//   from another chain; this outbox is carried out from #{answered + 1}" with the largest such n.
OutboxStart outbox_start(std::string_view label, std::uint64_t answered,
                         const std::optional<CarriedLine>& journaled, const std::optional<CarriedLine>& saved,
                         const HeldLines& held);

}  // namespace harlune
