#pragma once
// Bounds the journal pulls served at once. A pull holds its slot from its admission until its
// connection is done, so the bound covers the file read, the reply in flight and the wait for the
// puller's close. Past a bound a pull is refused at once rather than queued: a waiting pull would
// still hold its connection, and a queue is one more thing a peer could fill.
//
// Endpoint ids cost nothing to make, so the peers that may read only because reading is open to all
// share one bound between them; a peer named in the allow list is bounded per id only and can
// therefore not be crowded out by them. Every peer is bounded per id.
//
// Thread-safe: pulls are admitted and released from any worker thread.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace harlune {

struct PullLimits {
    std::size_t per_peer = 2;          // pulls at once from one endpoint id
    std::size_t open_read_total = 16;  // pulls at once, in all, from peers outside the allow list
};

class PullSlots {
    struct Counts;

  public:
    // A held slot; releasing it (destruction) lets the next pull in. Move-only.
    class Ticket {
      public:
        Ticket(Ticket&&) noexcept = default;
        Ticket& operator=(Ticket&&) noexcept = default;
        ~Ticket();

      private:
        friend class PullSlots;
        Ticket(std::shared_ptr<Counts> counts, std::string peer, bool listed);
        std::shared_ptr<Counts> counts_;
        std::string peer_;
        bool listed_ = false;
    };

    explicit PullSlots(PullLimits limits = {});

    // A slot for one pull of `peer` (its id text); none when a bound is reached. `listed`: the peer is
    // named in the allow list.
    std::optional<Ticket> try_take(const std::string& peer, bool listed);

  private:
    std::shared_ptr<Counts> counts_;
};

}  // namespace harlune
