#pragma once
// Writing outbox lines the way the game and the web front end do, for tests, benchmarks and fuzzing.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/hex.hpp"
#include "core/util/sha256.hpp"

namespace harlune::test {

inline const std::string kZeroHash(64, '0');

// Lower-case hex SHA-256 of prev followed by body.
inline std::string chain_hash(std::string_view prev, std::string_view body) {
    return hex_lower(Sha256().update(prev).update(body).finish());
}

// {"n":N,"prev":"PREV","body":BODY,"hash":"HASH"}; prev and hash are written without escapes.
inline std::string line_text(std::uint64_t n, std::string_view prev, std::string_view body,
                             std::string_view hash) {
    std::string s = "{\"n\":" + std::to_string(n) + ",\"prev\":\"";
    s.append(prev).append("\",\"body\":").append(body).append(",\"hash\":\"").append(hash).append("\"}");
    return s;
}

// An outbox writer: each call gives the next line of its chain (without "\n").
struct ChainWriter {
    std::uint64_t n = 0;
    std::string last = kZeroHash;

    std::string next(std::string_view body) {
        std::string hash = chain_hash(last, body);
        std::string line = line_text(++n, last, body, hash);
        last = hash;
        return line;
    }
};

}  // namespace harlune::test
