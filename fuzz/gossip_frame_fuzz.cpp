// Arbitrary bytes from a peer: the frame reader must refuse or read them without fault, every frame it
// reads must encode back to exactly the bytes it came from, and the protocol state must stay bounded.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/p2p/gossip/state.hpp"
#include "core/p2p/gossip/wire.hpp"

using namespace harlune::gossip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);

    // 1. Frame by frame, with the stream cut at an input-chosen point.
    FrameReader reader;
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    reader.push(in.subspan(0, cut));
    std::size_t consumed = 0;
    auto drain = [&] {
        while (auto r = reader.next()) {
            if (std::holds_alternative<FrameError>(*r)) return false;
            const Bytes again = encode_frame(std::get<Frame>(*r));
            if (consumed + again.size() > size || !std::equal(again.begin(), again.end(), data + consumed))
                std::abort();
            consumed += again.size();
        }
        return true;
    };
    if (drain()) {
        reader.push(in.subspan(cut));
        drain();
    }

    // 2. The same bytes as the stream of a neighbour's link.
    PeerId self{};
    self[0] = 1;
    PeerId peer{};
    peer[0] = 2;
    TopicId topic{};
    GossipOptions opt;
    opt.max_active = 4;
    opt.max_passive = 8;
    GossipState s(self, opt);
    (void)s.join(topic, {}, 1);
    s.link_up(1, peer, false, std::nullopt, 1);
    s.link_data(1, in, 2);
    s.tick(100'000);
    (void)s.take_actions();
    if (s.neighbours(topic).size() > opt.max_active || s.passive_peers(topic).size() > opt.max_passive)
        std::abort();
    return 0;
}
