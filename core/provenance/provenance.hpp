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
#include <string_view>
#include <utility>
#include <vector>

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

// The outbox line of the last request whose change the provenance file holds. Saved in the same write as
// the change, so that after a crash between the save and the answer the line is not carried out again.
struct ProvenanceRequest {
    std::string src;  // the outbox label: "outbox" or "web outbox"
    std::uint64_t n = 0;
    std::string hash;  // the line's "hash"

    bool operator==(const ProvenanceRequest&) const = default;
};

struct Provenance {
    std::deque<TaintRec> log;                         // oldest first
    std::optional<std::filesystem::path> path;        // none: saving does nothing
    std::map<ProvKey, std::uint64_t> taint;           // outstanding milli; absent = 0
    std::map<ProvKey, std::deque<DepositUse>> usage;  // oldest first; absent = empty
    std::array<std::uint64_t, 2> caps{};              // milli per window: [dia, nsc]
    std::optional<ProvenanceRequest> request;         // the last provenance-only request held
    // The journal seq through which the held state includes every deposit admission; start-up redoes
    // the admissions journaled after it. None (a file of an older build): it holds them all.
    std::optional<std::uint64_t> seq;
    std::uint64_t changes = 0;  // changes made in memory since the load, one per admit or report
    // The memory holds changes that the file does not: set by every change, cleared by a good save.
    bool unsaved = false;
    // The last save failed and no save has succeeded since (a run of failures is reported once).
    bool save_failing = false;
};

// What one deposit admission changed for one asset: journaled in meta "admit" with the deposit's
// credit, so that start-up can redo it when provenance.json was saved before the credit.
struct Admission {
    AssetCode asset = 0;
    std::uint64_t admitted_milli = 0;  // pushed onto the window's queue
    std::uint64_t absorbed_milli = 0;  // taken off the outstanding taint

    bool operator==(const Admission&) const = default;
};

// How to take back provenance changes made in memory but not stored (a request refused after its
// admission, a batch whose journal write failed, a provenance-only change whose save failed). Each
// request starts with begin(); the state of each key before the request's first change of it is
// recorded, and so is the log before a report. Taking back to a mark restores them newest first.
struct ProvenanceUndo {
    struct Key {
        ProvKey key;
        std::optional<std::uint64_t> taint;           // none: absent
        std::optional<std::deque<DepositUse>> usage;  // none: absent
    };
    struct Log {
        std::size_t at = 0;  // the mark of the request that changed it
        std::deque<TaintRec> before;
    };
    std::vector<Key> keys;
    std::vector<Log> logs;
    std::size_t from = 0;  // the current request's first record

    // Starts a request and returns its mark.
    std::size_t begin() { return from = keys.size(); }
    void clear() {
        keys.clear();
        logs.clear();
        from = 0;
    }
};

// A log line about the provenance file, for the caller to log once it holds no lock.
struct ProvenanceReport {
    const char* level = "info";
    std::string message;
};

// The state kept at `path`, with caps given in whole items (saturated at the largest u64 milli).
// Never fails: a missing file gives the empty state; a file that cannot be read, is not UTF-8, is not
// JSON or whose value is not an object gives the empty state, and such an existing file is first renamed
// aside to "{name}.bad-{unix seconds}" so that the next save does not destroy it, which `report` (when
// given) then names: "provenance file {path} could not be read; set aside as {aside}" at "error" (or
// "...; could not be set aside: {os error}" when the rename fails). The file is read whole, with no size
// limit: it grows with the number of players. Malformed elements of a good file are skipped one by one.
// `path` is set in every case; `request` is read from "request" when that is an object with a string
// "src", an unsigned "n" and a string "hash".
Provenance load_provenance(const std::filesystem::path& path, std::uint64_t daily_cap_dia_items,
                           std::uint64_t daily_cap_nsc_items,
                           std::optional<ProvenanceReport>* report = nullptr);

// How much of a deposit of `amount_milli` of `asset` by `player` at `now` to credit: a multiple of 1000.
// Outstanding taint absorbs the deposit first; the rest is limited by the room under the asset's cap in
// the window. Codes above 1 admit nothing and change nothing. Sets `unsaved` when the taint or the usage
// changed; the caller saves once per request (save_unsaved).
// When `undo` is given the key's state before the change is recorded there; when `admission` is given
// it receives what changed.
std::uint64_t admit_deposit(Provenance& prov, u128 player, AssetCode asset, std::uint64_t amount_milli,
                            std::uint64_t now, ProvenanceUndo* undo = nullptr,
                            Admission* admission = nullptr);

// Redoes a journaled admission at its request's time `ts`: what admit_deposit changed then, whatever the
// caps are now (start-up, for deposits journaled after the file's `seq`).
void redo_admission(Provenance& prov, u128 player, const Admission& admission, std::uint64_t ts);

// A deposit's admissions as journaled in meta "admit": the player as 32 hex digits, then for each asset
// " {asset}:{admitted milli}:{absorbed milli}".
std::string admission_text(u128 player, const std::vector<Admission>& admissions);
// The player and admissions of such a text; none when it does not read.
std::optional<std::pair<u128, std::vector<Admission>>> parse_admission_text(std::string_view text);

// Takes back every change recorded in `undo` after `mark` (keys and, when taken after it, the log).
void undo_provenance(Provenance& prov, ProvenanceUndo& undo, std::size_t mark = 0);

// Adds `milli` to the outstanding taint of (player, asset) (every code, saturating), appends the report
// to the log (trimmed to the newest kTaintLogMax) and sets `unsaved`; the caller saves.
void record_taint(Provenance& prov, u128 player, std::string player_text, AssetCode asset,
                  std::uint64_t milli, std::uint64_t ts, std::string reason, ProvenanceUndo* undo = nullptr);

// The compact file text: {"log":[...],"recent":[...],"request":{...},"seq":N,"taint":[...],"v":1}, empty
// queues and zero taint left out, player ids as 32 lower-case hex digits, "request" only when there is
// one ({"hash":H,"n":N,"src":S}), "seq" only when set. Pure.
std::string provenance_json(const Provenance& prov);

// A failed save: its text, and whether it failed after the rename (the directory sync), when the
// file at `path` may be the new one or the old one.
struct ProvenanceSaveError {
    std::string text;
    bool after_rename = false;
};

// Writes provenance_json to the sibling "{stem}.json.tmp", syncs it, renames it over `path` and syncs the
// directory, so that the new file is on stable storage when this returns. Does nothing without a path.
// Returns the failure (before the rename the previous file stays in place), none on success.
std::optional<ProvenanceSaveError> save_provenance(const Provenance& prov);

// Saves when `unsaved` is set. The memory stays authoritative whatever happens; a failed save leaves
// `unsaved` set so that the next call tries again. Returns a line to log when the state of the file
// changes: the first failure of a run, at "error", "provenance save to {path} failed: {text}; the change
// is kept in memory and the save retried", and the first success after failures, at "info", "provenance
// saved to {path} again after failed saves". Caller holds the engine write lock.
std::optional<ProvenanceReport> save_unsaved(Provenance& prov);

}  // namespace harlune
