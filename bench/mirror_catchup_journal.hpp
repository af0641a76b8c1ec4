#pragma once
// The journals the mirror catch-up benchmarks replay: valid hash-chained entries, compact or as the request
// handler writes them, written as the journal writer stores them.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/request_meta.hpp"
#include "core/journal/apply_entry.hpp"
#include "core/journal/chain_step.hpp"
#include "core/journal/journal_line.hpp"
#include "core/ledger/ledger.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/provenance/provenance.hpp"
#include "core/records/asset_code.hpp"
#include "core/records/delta_build.hpp"
#include "core/util/hex.hpp"

namespace harlune::bench {

constexpr std::string_view kAsset = "minecraft:diamond";
constexpr u128 kOwners = 1000;  // owners 1 to 1000: at most four digits

// Valid compact entries: one deposit of whole items in four entries, the rest pays of part items
// between owners that hold enough. Kept valid by applying each to a ledger of its own.
class CompactEntries {
  public:
    Entry next() {
        const std::uint64_t seq = ledger_.seq + 1;
        Entry e;
        e.seq = seq;
        if (roll(4) != 0) {
            const u128 from = owner();
            const u128 to = owner();
            const i128 amt = 100 * (1 + roll(20));
            e.kind = 3;
            e.deltas = {make_delta(1, from, kAsset, -amt), make_delta(1, to, kAsset, amt)};
            if (from != to && apply_entry(ledger_, e) == kApplied) return e;
        }
        e = Entry{};
        e.kind = 1;
        e.seq = seq;
        e.deltas = {make_delta(1, owner(), kAsset, 1000 * (1 + roll(5)))};
        if (apply_entry(ledger_, e) != kApplied) std::abort();
        return e;
    }

  private:
    int roll(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
    u128 owner() { return 1 + static_cast<u128>(rng_() % static_cast<std::uint64_t>(kOwners)); }

    std::mt19937_64 rng_{7};
    Ledger ledger_;
};

// Valid entries as the request handler journals them for game outbox lines, one request's unit at a
// time: pays of part items between full-width players that hold enough, else a deposit of whole items,
// of one asset (one entry) or of both (two entries, "more":1 on the first). Every unit is one outbox line
// with its own "n" and "hash"; a deposit's first entry carries its admission record.
class RequestEntries {
  public:
    RequestEntries() {
        players_.resize(kOwners);
        for (u128& p : players_) p = (static_cast<u128>(rng_()) << 64) | rng_();
    }

    // The next unit, of at most `room` (at least 1) entries, from seq ledger.seq + 1 on.
    std::vector<Entry> next(std::uint64_t room) {
        ++line_;
        const std::uint64_t ts = kFirstTs + line_ / 100;
        std::string hash;
        for (int i = 0; i < 4; ++i) hash += hex64(rng_());
        if (roll(4) != 0) {
            const u128 from = player();
            const u128 to = player();
            Entry e;
            e.kind = 3;
            e.seq = ledger_.seq + 1;
            const i128 amt = 250 * (1 + roll(40));
            e.deltas = {make_delta(1, from, kDia, -amt), make_delta(1, to, kDia, amt)};
            if (from != to && apply_entry(ledger_, e) == kApplied) {
                e.meta = unit_meta(line_, kGameOutboxLabel, hash, ts, 0, {});
                return {std::move(e)};
            }
        }
        const u128 to = player();
        const std::uint64_t dia = 1000 * static_cast<std::uint64_t>(1 + roll(64));
        const std::uint64_t nsc =
            room >= 2 && roll(2) == 0 ? 1000 * static_cast<std::uint64_t>(1 + roll(16)) : 0;
        const std::string admit =
            admission_text(to, {Admission{kAssetDia, dia, 0}, Admission{kAssetNsc, nsc, 0}});
        std::vector<Entry> unit;
        for (const auto& [asset, milli] : {std::pair{kDia, dia}, std::pair{kNsc, nsc}}) {
            if (milli == 0) continue;
            Entry e;
            e.kind = 1;
            e.seq = ledger_.seq + 1;
            e.deltas = {make_delta(1, to, asset, static_cast<i128>(milli))};
            if (apply_entry(ledger_, e) != kApplied) std::abort();
            unit.push_back(std::move(e));
        }
        for (std::size_t i = 0; i < unit.size(); ++i) {
            unit[i].meta = unit_meta(line_, kGameOutboxLabel, hash, ts, unit.size() - 1 - i,
                                     i == 0 ? std::string_view(admit) : std::string_view());
        }
        if (unit.size() > 1) ++two_entry_units;
        return unit;
    }

    std::uint64_t two_entry_units = 0;

  private:
    static constexpr std::string_view kDia = "minecraft:nether_star";
    static constexpr std::string_view kNsc = "minecraft:netherite_scrap";
    static constexpr std::uint64_t kFirstTs = 1797536470;

    static std::string hex64(std::uint64_t v) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out(16, '0');
        for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kDigits[v & 15];
        return out;
    }
    int roll(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
    u128 player() { return players_[rng_() % players_.size()]; }

    // A seed whose journals have units cut by a reply's end: one at 200,000 entries, three at 1,000,000.
    std::mt19937_64 rng_{64};
    Ledger ledger_;
    std::vector<u128> players_;
    std::uint64_t line_ = 0;  // the outbox line of the last unit
};

enum class Style { Compact, Requests };

struct JournalFile {
    std::uint64_t two_entry_units = 0;
};

// Writes a journal of `n` chained entries of `style` to `path` as the journal writer stores them (the
// entry's meta with "h" set), in pieces of about 16 MiB so that memory stays at one piece whatever `n`,
// and syncs it once, so that its write-back does not fall into the syncs measured afterwards.
inline std::optional<JournalFile> write_journal(const std::filesystem::path& path, std::uint64_t n,
                                                Style style) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    const auto flush = [fd](std::string& text) {
        const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        text.clear();
        return ok;
    };
    CompactEntries compact;
    RequestEntries requests;
    Hash32 head{};
    std::string text;
    bool ok = true;
    for (std::uint64_t i = 0; i < n && ok;) {
        std::vector<Entry> unit;
        if (style == Style::Compact) {
            unit.push_back(compact.next());
        } else {
            unit = requests.next(n - i);
        }
        for (const Entry& e : unit) {
            head = *chain_step(head, e);
            append_journal_line_with_head(text, e, hex_lower(head));
        }
        i += unit.size();
        if (text.size() >= (16u << 20)) ok = flush(text);
    }
    ok = ok && flush(text) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) return std::nullopt;
    return JournalFile{requests.two_entry_units};
}

}  // namespace harlune::bench
