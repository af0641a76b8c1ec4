#pragma once
// Small journal lines for tests of reading the journal back: an entry of kind 1 with no deltas, padded
// in its meta to any length.
#include <cstdint>
#include <string>

namespace harlune::test {

inline std::string padded_entry_line(std::uint64_t seq, std::size_t pad = 0) {
    return "{\"kind\":1,\"seq\":" + std::to_string(seq) + ",\"deltas\":[],\"meta\":{\"p\":\"" +
           std::string(pad, 'x') + "\"}}";
}

}  // namespace harlune::test
