// Hostile stream data and transport frames after a real handshake; see peer_session.hpp for the set-up
// and the input format. The endpoints must neither crash nor leak.
#include "fuzz/peer_session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static harlune::fuzzing::SessionWorld world("fuzz");
    (void)harlune::fuzzing::run_session(world, data, size);
    return 0;
}
