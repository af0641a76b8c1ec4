#pragma once
// Tunables of the gossip core. Every container the core keeps is bounded by one of these.

#include <cstddef>
#include <cstdint>

namespace harlune::gossip {

struct GossipOptions {
    // Neighbours per topic that messages are forwarded to. A join beyond this evicts one neighbour,
    // so a newcomer always gets in.
    std::size_t max_active = 8;
    // Below this many neighbours the node dials peers it has heard of to make the overlay denser.
    std::size_t min_active = 3;
    // Peers per topic that the node knows of but is not linked to (refill candidates).
    std::size_t max_passive = 32;
    // Bootstrap ids kept per topic; later distinct ids are ignored.
    std::size_t max_bootstrap = 64;
    // Topics one node may join at a time.
    std::size_t max_topics = 16;
    // Transport links in total and per peer (two allow both sides dialling at once; a third evicts the
    // oldest, which after a peer restart is the stale one).
    std::size_t max_links = 256;
    std::size_t max_links_per_peer = 2;

    // Duplicate suppression: message ids remembered per topic, and for how long. A message that comes
    // back after its id was forgotten is delivered again; the hop limit stops endless circulation.
    std::size_t seen_capacity = 4096;
    std::uint64_t seen_ttl_ms = 120'000;
    std::uint8_t max_hops = 32;

    // Reconnect back-off: the first retry waits backoff_initial_ms, each further failure doubles it up to
    // backoff_max_ms, plus up to a quarter of random jitter. A link that stayed up at least
    // backoff_max_ms resets the count.
    std::uint64_t backoff_initial_ms = 500;
    std::uint64_t backoff_max_ms = 30'000;

    // Every this often each topic sends a sample of the peers it knows to one random neighbour.
    std::uint64_t shuffle_interval_ms = 30'000;
    // A link no topic uses any more is closed after this long (time for a last frame to flush).
    std::uint64_t idle_link_ms = 10'000;

    // Frames one link may bring, on average per second and in a burst; frames beyond are dropped unread,
    // so that one neighbour cannot crowd the others out of the subscribers' queues. A real world's
    // neighbour forwards about one announcement per node every 30 s, far below this.
    std::uint32_t link_frames_per_s = 200;
    std::uint32_t link_frame_burst = 400;
    // The same again for all links from one host (IP address) together: keys cost nothing, so many links
    // from one machine would otherwise multiply what a link may bring, and every new MESSAGE costs the
    // subscriber a signature check.
    std::uint32_t host_frames_per_s = 200;
    std::uint32_t host_frame_burst = 400;
    // What a link may still bring while its host's budget is spent, so that one process flooding from a
    // machine does not silence the other nodes there (an honest node sends one announcement per 30 s).
    std::uint32_t link_own_frames_per_s = 1;
    std::uint32_t link_own_frame_burst = 20;

    // Seed of the core's pseudo-random choices (neighbour eviction, samples, jitter, nonces).
    std::uint64_t seed = 0;
};

}  // namespace harlune::gossip
