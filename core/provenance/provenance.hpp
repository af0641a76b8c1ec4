#pragma once
// Provenance: per-player daily deposit caps for the two coded physical assets, outstanding taint that
// absorbs deposits first, and the log of taint reports. Persisted whole in "provenance.json".
//
// The value lives in EngineState; admit_deposit and record_taint run in the intent handler under the
// engine write lock and save the file there (blocking). load_provenance runs once at start-up.

#include <array>
#include <compare>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/records/asset_code.hpp"
#include "core/records/taint_rec.hpp"
#include "core/util/int128.hpp"

namespace harlune {

// Map key: ordered by player id as an unsigned 128-bit number, then by asset code.
struct ProvKey {
    u128 player = 0;
    AssetCode asset = 0;

    friend bool operator==(const ProvKey&, const ProvKey&) = default;
    friend bool operator<(const ProvKey& a, const ProvKey& b) {
        return a.player != b.player ? a.player < b.player : a.asset < b.asset;
    }
};

// One admitted deposit inside the rolling window.
struct DepositUse {
    std::uint64_t ts = 0;     // Unix seconds of admission
    std::uint64_t milli = 0;  // admitted milli (whole items)

    bool operator==(const DepositUse&) const = default;
};

// A deposit counts against the cap while its age (now - ts, 0 when ts is later) is at most this.
inline constexpr std::uint64_t kDepositWindowSecs = 86400;
// The taint log keeps the newest this many reports after each report.
inline constexpr std::size_t kTaintLogMax = 500;

struct Provenance {
    std::deque<TaintRec> log;                         // oldest first
    std::optional<std::filesystem::path> path;        // none: saving does nothing
    std::map<ProvKey, std::uint64_t> taint;           // outstanding milli; absent = 0
    std::map<ProvKey, std::deque<DepositUse>> usage;  // oldest first; absent = empty
    std::array<std::uint64_t, 2> caps{};              // milli per window: [dia, nsc]
};

// The state kept at `path`, with caps given in whole items (saturated at the largest u64 milli).
// Never fails: a missing, unreadable, non-UTF-8 or non-JSON file, or one whose value is not an object,
// gives the empty state (such an existing file is first renamed aside to "{name}.bad-{unix seconds}" so
// that the next save does not destroy it); malformed elements of a good file are skipped one by one.
// `path` is set in every case.
Provenance load_provenance(const std::filesystem::path& path, std::uint64_t daily_cap_dia_items,
                           std::uint64_t daily_cap_nsc_items);

// How much of a deposit of `amount_milli` of `asset` by `player` at `now` to credit: a multiple of 1000.
// Outstanding taint absorbs the deposit first; the rest is limited by the room under the asset's cap in
// the window. Codes above 1 admit nothing and change nothing. Saves when the taint or the usage changed.
std::uint64_t admit_deposit(Provenance& prov, u128 player, AssetCode asset, std::uint64_t amount_milli,
                            std::uint64_t now);

// Adds `milli` to the outstanding taint of (player, asset) (every code, saturating), appends the report
// to the log (trimmed to the newest kTaintLogMax) and saves.
void record_taint(Provenance& prov, u128 player, std::string player_text, AssetCode asset, std::uint64_t milli,
                  std::uint64_t ts, std::string reason);

// The compact file text: {"log":[...],"recent":[...],"taint":[...],"v":1}, empty queues and zero taint
// left out, player ids as 32 lower-case hex digits. Pure.
std::string provenance_json(const Provenance& prov);

// Writes provenance_json to the sibling "{stem}.json.tmp", syncs it and renames it over `path`. Does
// nothing without a path. Failures are ignored: the state in memory stays authoritative and the previous
// file stays in place until the next change is saved.
void save_provenance(const Provenance& prov);

}  // namespace harlune
