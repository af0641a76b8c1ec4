#pragma once
// Bounds the journal pulls served at once. A pull holds its slot from its admission until its
// connection is done, so the bound covers the file read, the reply in flight and the wait for the
// puller's close. Past a bound a pull is refused at once rather than queued: a waiting pull would
// still hold its connection, and a queue is one more thing a peer could fill. A refusal carries its
// reason ("busy: N pulls of this peer in progress"), which the server closes the connection with.
//
// Endpoint ids cost nothing to make, so the peers that may read only because reading is open to all
// share one bound between them; a peer named in the allow list is bounded per id only and can
// therefore not be crowded out by them. Every peer is bounded per id.
//
// A pull that finds a bound reached takes the place of the oldest pull of its own id that is stalled,
// that is, waiting on its puller (for its request, for room to send, or for its close): a puller that
// was killed in the middle of a pull leaves such pulls behind until the transport gives them up, and
// its restarted process must not be refused because of them. The replaced pull is told through the
// callback it was admitted with, and its slot passes to the new one at once. Only the id's own pulls
// can be replaced, so no peer can take a place from another.
//
// Thread-safe: pulls are admitted, marked and released from any worker thread.

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace harlune {

struct PullLimits {
    std::size_t per_peer = 2;          // pulls at once from one endpoint id
    std::size_t open_read_total = 16;  // pulls at once, in all, from peers outside the allow list
};

class PullSlots {
    struct Counts;
    struct Slot;

  public:
    // A held slot; releasing it (destruction) lets the next pull in. Move-only.
    class Ticket {
      public:
        Ticket(Ticket&&) noexcept = default;
        Ticket& operator=(Ticket&&) noexcept = default;
        ~Ticket();

        // The pull waits on its puller from now on (true), or works on its own again (false).
        void stalled(bool on);

      private:
        friend class PullSlots;
        Ticket(std::shared_ptr<Counts> counts, std::shared_ptr<Slot> slot);
        std::shared_ptr<Counts> counts_;
        std::shared_ptr<Slot> slot_;
    };

    // A pull admitted (ticket) or refused (reason).
    struct Admission {
        std::optional<Ticket> ticket;
        std::string refusal;
    };

    explicit PullSlots(PullLimits limits = {});

    // A slot for one pull of `peer` (its id text; `listed`: named in the allow list). When a bound is
    // reached, the oldest stalled pull of `peer` is replaced (its `replaced` is called, outside the
    // slots' lock) or, when none is stalled, the pull is refused with "busy: {n} pulls of this peer in
    // progress" (or, for the shared bound, "busy: {n} pulls of peers outside the allow list in
    // progress"). `replaced` is called at most once, from the thread of the pull that replaces it.
    Admission take(const std::string& peer, bool listed, std::function<void()> replaced);

  private:
    std::shared_ptr<Counts> counts_;
};

}  // namespace harlune
