#pragma once
// The configuration of the request-handling worlds of the end-to-end tests, the crash tests and the soak.

namespace harlune::test {

// Caps of 14 nether stars and 64 netherite scrap a day, a 25 bps fee on K fills, one attest profile; the
// game probe points at a closed port so that it fails at once. The web outbox and results files take
// their default paths beside the game outbox.
inline const char* kHandlerWorldToml = R"(world_id = "e2e"
data_dir = "data"
outbox_path = "data/outbox.jsonl"
results_path = "data/results.jsonl"
minecraft_addr = "127.0.0.1:1"
daily_cap_dia_items = 14
daily_cap_nsc_items = 64

[fees]
bps = 25
min_milli = 0

[[attest.profiles]]
ns = "mc"
kinds = ["block"]
max_value_len = 8
)";

}  // namespace harlune::test
