#pragma once
// The gossip records: a node's `Announce` of where its ledger stands, and the `Signed` message that
// carries the announce text with its Ed25519 signature. Pure: no I/O, no locks.
//
// Wire form: `Signed` as compact JSON {"a":<announce text as a JSON string>,"sig":<128 hex digits>},
// where the announce text is the compact JSON {"endpoint_id","seq","settled_seq","ts","world"} in that
// key order, exactly the bytes that were signed. No trailing newline.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_result.hpp"
#include "core/p2p/endpoint_id.hpp"

namespace harlune {

struct Announce {
    std::string endpoint_id;        // the sender's id text, 64 lower-case hex digits
    std::uint64_t seq = 0;          // the sender's ledger seq
    std::uint64_t settled_seq = 0;  // the sender's settled seq
    std::uint64_t ts = 0;           // Unix seconds when it was built
    std::string world;              // the sender's world id

    bool operator==(const Announce&) const = default;
};

struct Signed {
    std::string a;    // the announce text, exactly as signed
    std::string sig;  // the signature as hex digits (128 when well formed)

    bool operator==(const Signed&) const = default;
};

// Appends the compact JSON of `announce` (keys in field order). Cannot fail.
void announce_to_json(const Announce& announce, std::string& out);
// Appends the compact JSON of `signed_msg` ("a" then "sig"). Cannot fail.
void signed_to_json(const Signed& signed_msg, std::string& out);

// Read by the common record rules: object (keys by exact name, other keys skipped, each field
// required and given once) or array of the field values; nothing but white space after it.
JsonResult<Announce> announce_from_json(std::string_view text);
JsonResult<Signed> signed_from_json(std::string_view bytes);

// The whole message for `announce`: its text signed with `key` (deterministic Ed25519), wrapped in a
// Signed. The expanded secret key lives only inside this call and is wiped before it returns.
std::string signed_announcement(const p2p::SecretKey& key, const Announce& announce);

// The receiver's checks, in order: the content reads as a Signed, its `a` as an Announce, the announced
// endpoint id parses (lower-case hex naming a valid key), `sig` is hex of either case for exactly 64
// bytes, the signature verifies strictly over the bytes of `a` with that key, and the announced world
// equals `world_id` byte for byte. The Announce when all pass; nothing otherwise.
std::optional<Announce> accept_announcement(std::string_view content, std::string_view world_id);

}  // namespace harlune
