/*
 * Covers the stored provenance state of each player and asset: deposits admitted against a cap in
 * whole items over a rolling 86400 seconds, taint that swallows a deposit before the cap is
 * reached, and a log of taint reports trimmed to the newest 500. Caps are passed to the loader in
 * items and held in milli-units, so 64 becomes 64000. Changes only mark the state unsaved, and
 * save_unsaved writes it, reporting the first failure in a run and the later recovery. Loading
 * keeps the usable elements of a damaged file and moves a file it cannot read aside under a "bad-"
 * name.
 */
#include "core/provenance/provenance.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/provenance/player_hex.hpp"
#include "test_util/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace harlune;

namespace {

constexpr std::uint64_t T = 1'700'000'000;
// kAlice fills both 64-bit halves, so the written id shows all 32 digits. kBob is small, so its
// written id shows the zero padding.
const u128 kAlice = (static_cast<u128>(0x0123456789abcdefULL) << 64) | 0xfedcba9876543210ULL;
const u128 kBob = 7;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// The members are initialised in order, so the file path and the loaded state can use the
// directory created before them. The file does not exist yet, so prov starts empty, with its path
// set and both caps at 64000.
struct ProvenanceTest : ::testing::Test {
    test::TempDir dir;
    fs::path file = dir.path() / "provenance.json";
    Provenance prov = load_provenance(file, 64, 64);
};

}  // namespace

TEST_F(ProvenanceTest, CapAdmitsWholeItemsUpToTheCapThenNothingWithoutSaving) {
    // Of 70000 asked, only the 64000 cap is admitted.
    EXPECT_EQ(admit_deposit(prov, kAlice, kAssetDia, 70000, T), 64000u);
    ASSERT_EQ(prov.usage.size(), 1u);
    EXPECT_EQ(prov.usage.at({kAlice, kAssetDia}), (std::deque<DepositUse>{{T, 64000}}));
    ASSERT_TRUE(prov.unsaved);
    EXPECT_EQ(save_unsaved(prov), std::nullopt);
    ASSERT_TRUE(fs::exists(file));

    // The file is removed so that a save after the refused deposit would show up by recreating it.
    fs::remove(file);
    EXPECT_EQ(admit_deposit(prov, kAlice, kAssetDia, 70000, T), 0u);
    EXPECT_FALSE(prov.unsaved);  // nothing changed, nothing to save
    EXPECT_EQ(save_unsaved(prov), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(prov.usage.at({kAlice, kAssetDia}).size(), 1u);
}

// The request handler saves once per request, after both assets of a deposit are admitted.
TEST_F(ProvenanceTest, AdmissionAndTaintLeaveTheSaveToTheCaller) {
    EXPECT_EQ(admit_deposit(prov, kAlice, kAssetDia, 5000, T), 5000u);
    EXPECT_EQ(admit_deposit(prov, kAlice, kAssetNsc, 3000, T), 3000u);
    record_taint(prov, kBob, "b0b", kAssetDia, 1500, T, "dupe");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(prov.unsaved);
    // Each of the three calls counts one change, and none of them writes the file.
    EXPECT_EQ(prov.changes, 3u);
    EXPECT_EQ(save_unsaved(prov), std::nullopt);
    EXPECT_FALSE(prov.unsaved);
    Provenance back = load_provenance(file, 64, 64);
    EXPECT_EQ(back.usage, prov.usage);
    EXPECT_EQ(back.taint, prov.taint);
}

TEST_F(ProvenanceTest, TaintAbsorbsTheDepositBeforeTheCap) {
    struct Case {
        std::uint64_t taint, amount, admitted, taint_left;
    };
    // Cases are taint, amount, admitted and taint left. With 2500 of taint, 3000 leaves 500, which
    // is less than an item, so 0 is admitted and the taint is gone. With 500 of taint, 5000 leaves
    // 4500, rounded down to 4000. With 10000 of taint, 3000 only lowers the taint to 7000.
    for (const Case& c : {Case{2500, 3000, 0, 0}, Case{500, 5000, 4000, 0}, Case{10000, 3000, 0, 7000}}) {
        SCOPED_TRACE(c.taint);
        fs::remove(file);
        Provenance p = load_provenance(file, 64, 64);
        p.taint[{kBob, kAssetNsc}] = c.taint;
        EXPECT_EQ(admit_deposit(p, kBob, kAssetNsc, c.amount, T), c.admitted);
        auto it = p.taint.find({kBob, kAssetNsc});
        // A taint used up may be erased rather than kept at zero, so a missing key counts as 0.
        EXPECT_EQ(it == p.taint.end() ? 0 : it->second, c.taint_left);
        EXPECT_TRUE(p.unsaved);  // the taint changed, so the state is to be saved
    }
}

TEST_F(ProvenanceTest, RoomIsRoundedDownToWholeItems) {
    prov.usage[{kAlice, kAssetDia}] = {{T, 62500}};
    // The room left is 64000 minus 62500, which is 1500, rounded down to one item of 1000.
    EXPECT_EQ(admit_deposit(prov, kAlice, kAssetDia, 2000, T), 1000u);
}

TEST_F(ProvenanceTest, DepositCountsForExactly86400SecondsAfterAdmission) {
    prov.caps = {1000, 1000};
    ASSERT_EQ(admit_deposit(prov, kAlice, kAssetDia, 1000, T), 1000u);
    // At exactly T + 86400 the earlier deposit still counts, so the boundary is inclusive. One
    // second later it expires and drops out of the queue, leaving only the new entry.
    EXPECT_EQ(admit_deposit(prov, kAlice, kAssetDia, 1000, T + 86400), 0u);
    EXPECT_EQ(admit_deposit(prov, kAlice, kAssetDia, 1000, T + 86401), 1000u);
    EXPECT_EQ(prov.usage.at({kAlice, kAssetDia}), (std::deque<DepositUse>{{T + 86401, 1000}}));
}

TEST_F(ProvenanceTest, DepositStampedInTheFutureStillCounts) {
    prov.caps = {1000, 1000};
    prov.usage[{kAlice, kAssetNsc}] = {{T + 500000, 1000}};  // the clock was set back since
    // An entry stamped later than now is never expired, so it keeps filling the cap.
    EXPECT_EQ(admit_deposit(prov, kAlice, kAssetNsc, 1000, T), 0u);
    EXPECT_EQ(prov.usage.at({kAlice, kAssetNsc}).size(), 1u);
}

TEST_F(ProvenanceTest, CapsAreKeptPerPlayerAndAsset) {
    // caps[0] applies to kAssetDia and caps[1] to kAssetNsc. kBob's deposit is admitted in full
    // because each player has their own allowance.
    prov.caps = {2000, 1000};
    EXPECT_EQ(admit_deposit(prov, kAlice, kAssetDia, 5000, T), 2000u);
    EXPECT_EQ(admit_deposit(prov, kAlice, kAssetNsc, 5000, T), 1000u);
    EXPECT_EQ(admit_deposit(prov, kBob, kAssetDia, 5000, T), 2000u);
}

TEST_F(ProvenanceTest, AssetWithoutCapAdmitsNothingAndChangesNothing) {
    prov.taint[{kAlice, kAssetKc}] = 5000;
    // kAssetKc has no cap, so even its taint is left untouched.
    EXPECT_EQ(admit_deposit(prov, kAlice, kAssetKc, 5000, T), 0u);
    EXPECT_EQ(prov.taint.at({kAlice, kAssetKc}), 5000u);
    EXPECT_TRUE(prov.usage.empty());
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(ProvenanceTest, TaintLogKeepsTheNewest500) {
    prov.path.reset();  // 501 synced saves would only slow the test down
    // Each call adds a taint of 1 with a distinct timestamp, so the trimmed log and the summed
    // taint can be told apart.
    for (std::uint64_t i = 1; i <= 501; ++i) record_taint(prov, kBob, "bob", kAssetDia, 1, T + i, "r");
    ASSERT_EQ(prov.log.size(), 500u);
    // T + 1, the oldest of the 501 records, is the one dropped. The taint still sums to all 501
    // reports.
    EXPECT_EQ(prov.log.front().ts, T + 2);
    EXPECT_EQ(prov.log.back().ts, T + 501);
    EXPECT_EQ(prov.taint.at({kBob, kAssetDia}), 501u);

    // A file holding more than 500 records loads them all; the next report trims to the newest 500.
    std::string text = R"({"log":[)";
    for (int i = 0; i < 600; ++i) {
        if (i) text += ",";
        text += R"({"asset":0,"milli":1,"player":"p","reason":"r","ts":)" + std::to_string(i) + "}";
    }
    text += R"(],"recent":[],"taint":[],"v":1})";
    spit(file, text);
    Provenance loaded = load_provenance(file, 64, 64);
    EXPECT_EQ(loaded.log.size(), 600u);
    record_taint(loaded, kBob, "bob", kAssetDia, 1, T, "r");
    ASSERT_EQ(loaded.log.size(), 500u);
    // The 600 loaded records plus one new one make 601. Trimming to 500 drops the timestamps 0 to
    // 100, so the first one left is 101.
    EXPECT_EQ(loaded.log.front().ts, 101u);
}

TEST_F(ProvenanceTest, TaintOnAnyAssetCodeIsRecorded) {
    // Asset code 9 has no cap, yet its taint and log record are still kept.
    record_taint(prov, kAlice, "Alice-1", 9, 1500, T, "dupe");
    EXPECT_EQ(prov.taint.at({kAlice, 9}), 1500u);
    EXPECT_EQ(prov.log.back(), (TaintRec{T, "Alice-1", 9, 1500, "dupe"}));
}

TEST_F(ProvenanceTest, SavedFileIsCompactSortedAndLeavesOutEmptyEntries) {
    prov.log.push_back(TaintRec{10, "p\"q", 1, 5000, "r"});
    prov.usage[{kAlice, kAssetDia}] = {{T, 3000}, {T + 5, 1000}};
    prov.usage[{kBob, kAssetNsc}] = {};
    prov.taint[{kBob, kAssetDia}] = 0;
    prov.taint[{kBob, kAssetNsc}] = 250;
    prov.taint[{kAlice, kAssetKc}] = 9;
    save_provenance(prov);
    // Object keys come out in alphabetical order with no spaces, and the quote in the player name
    // is escaped. Entries are sorted by player id, then asset, and here kAssetDia is 0, kAssetNsc
    // 1 and kAssetKc 2. The zero taint and the empty usage queue are left out, and "seq" is 0
    // because the state was loaded from no file.
    EXPECT_EQ(slurp(file),
              R"({"log":[{"asset":1,"milli":5000,"player":"p\"q","reason":"r","ts":10}],)"
              R"("recent":[["0123456789abcdeffedcba9876543210",0,[[1700000000,3000],[1700000005,1000]]]],)"
              R"("seq":0,"taint":[["00000000000000000000000000000007",1,250],)"
              R"(["0123456789abcdeffedcba9876543210",2,9]],"v":1})");
    // Any temporary file used for the write must be gone once the save is done.
    EXPECT_FALSE(fs::exists(dir.path() / "provenance.json.tmp"));
}

// A state loaded from no file holds no admission of the journal ("seq" 0); one without "seq" leaves it out.
TEST_F(ProvenanceTest, EmptyStateIsWrittenWithEmptyArrays) {
    EXPECT_EQ(provenance_json(prov), R"({"log":[],"recent":[],"seq":0,"taint":[],"v":1})");
    // A state built by hand, with no load behind it, has no "seq" and leaves the key out.
    EXPECT_EQ(provenance_json(Provenance{}), R"({"log":[],"recent":[],"taint":[],"v":1})");
}

TEST_F(ProvenanceTest, SavedStateLoadsBackTheSame) {
    record_taint(prov, kAlice, "alice", kAssetNsc, 2500, T, "stolen");
    ASSERT_EQ(admit_deposit(prov, kBob, kAssetDia, 3000, T), 3000u);
    prov.request = ProvenanceRequest{"web outbox", 12, std::string(64, 'a')};
    ASSERT_EQ(save_unsaved(prov), std::nullopt);
    Provenance back = load_provenance(file, 64, 64);
    EXPECT_EQ(back.request, prov.request);
    EXPECT_EQ(back.log, prov.log);
    EXPECT_EQ(back.taint, prov.taint);
    EXPECT_EQ(back.usage, prov.usage);
    // Caps come from the loader's arguments, not from the file.
    EXPECT_EQ(back.caps, (std::array<std::uint64_t, 2>{64000, 64000}));
}

TEST_F(ProvenanceTest, PlayerIdsLoadInAnyCaseLengthOrWithPlusAndAreWrittenAs32LowerDigits) {
    // The input mixes upper-case digits, a "+" sign, short ids and a "recent" entry with no queue.
    spit(file, R"({"taint":[["0123456789ABCDEFFEDCBA9876543210",0,5],["+7",1,6],["ff",0,1]],)"
               R"("recent":[["A",0,[[1,1000]]],["b",1]],"v":1})");
    Provenance p = load_provenance(file, 64, 64);
    EXPECT_EQ(p.taint.at({kAlice, 0}), 5u);
    EXPECT_EQ(p.taint.at({kBob, 1}), 6u);
    // "+7" reads as kBob, and "A" and "ff" read as small ids.
    EXPECT_EQ(p.taint.at({0xff, 0}), 1u);
    EXPECT_EQ(p.usage.at({0xa, 0}), (std::deque<DepositUse>{{1, 1000}}));
    EXPECT_TRUE(p.usage.at({0xb, 1}).empty());  // no third element: an empty queue
    // Output ids are 32 lower-case digits, sorted as written, so 7 and ff come before kAlice. The
    // empty queue of 0xb is left out.
    EXPECT_EQ(provenance_json(p),
              R"({"log":[],"recent":[["0000000000000000000000000000000a",0,[[1,1000]]]],)"
              R"("taint":[["00000000000000000000000000000007",1,6],["000000000000000000000000000000ff",0,1],)"
              R"(["0123456789abcdeffedcba9876543210",0,5]],"v":1})");
}

TEST_F(ProvenanceTest, MalformedElementsAreSkippedOneByOne) {
    spit(
        file,
        R"({"v":7,"taint":[["zz",0,5],["1",-1,5],["1",0],["1",0,1.5],["1",256,5],7,["2",0,5,"x"],)"
        R"(["3",1,1],["3",1,4]],)"
        R"("recent":[["4",0,[[1,2],[3],"x",[-1,2],[5,6,7]]],["5",0,"notarray"],["q",0,[]]],)"
        R"("log":[[1,"p",0,5,"r"],[1,"p",0,5],{"ts":1},{"ts":2,"player":"p","asset":1,"milli":3,"reason":"x","extra":[]}]})");
    Provenance p = load_provenance(file, 64, 64);
    // The elements skipped are: "zz" is not hex, -1 and 256 are assets out of range, one entry
    // lacks an amount, 1.5 is not a whole number, and 7 is not an array. The extra "x" on the
    // entry for "2" does no harm. The later duplicate for "3" wins with 4.
    EXPECT_EQ(p.taint, (std::map<ProvKey, std::uint64_t>{{{2, 0}, 5}, {{3, 1}, 4}}));
    // In the queue of "4", [1,2] is kept and [5,6,7] is kept with its extra item ignored. The
    // short pair, the string and the negative timestamp are skipped. "5" with a non-array gets an
    // empty queue, and "q" is dropped as it is no id.
    EXPECT_EQ(p.usage.at({4, 0}), (std::deque<DepositUse>{{1, 2}, {5, 6}}));
    EXPECT_TRUE(p.usage.at({5, 0}).empty());
    EXPECT_EQ(p.usage.size(), 2u);
    // The positional array [1,"p",0,5,"r"] is accepted, and so is an object with an extra field.
    // The four-item array and the object with only "ts" are skipped.
    EXPECT_EQ(p.log, (std::deque<TaintRec>{{1, "p", 0, 5, "r"}, {2, "p", 1, 3, "x"}}));
}

TEST_F(ProvenanceTest, UnusableFileGivesTheEmptyStateAndIsKeptAside) {
    for (std::string_view text :
         {std::string_view("{\"taint\":["), std::string_view("\xff\xfe"), std::string_view("[1,2]")}) {
        // The directory is rebuilt each time, so exactly one set-aside file can belong to this
        // case.
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        spit(file, text);
        std::optional<ProvenanceReport> report;
        Provenance p = load_provenance(file, 3, 4, &report);
        EXPECT_TRUE(p.log.empty() && p.taint.empty() && p.usage.empty());
        // The state falls back to empty, but the given caps of 3 and 4 items and the path are
        // still applied.
        EXPECT_EQ(p.caps, (std::array<std::uint64_t, 2>{3000, 4000}));
        EXPECT_EQ(p.path, file);
        std::size_t aside = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path().filename().string().starts_with("provenance.json.bad-")) {
                ++aside;
                EXPECT_EQ(slurp(e.path()), text);
                ASSERT_TRUE(report);
                EXPECT_EQ(std::string(report->level), "error");
                EXPECT_EQ(report->message, "provenance file " + file.string() +
                                               " could not be read; set aside as " + e.path().string());
            }
        }
        EXPECT_EQ(aside, 1u);
    }
}

TEST_F(ProvenanceTest, MissingFileGivesTheEmptyStateWithPathSet) {
    std::optional<ProvenanceReport> report;
    // The returned state is discarded. Only the report and the directory matter here, and the
    // fixture's own prov is checked below.
    load_provenance(file, 64, 64, &report);
    EXPECT_EQ(report, std::nullopt);
    EXPECT_TRUE(prov.log.empty() && prov.taint.empty() && prov.usage.empty());
    EXPECT_EQ(prov.path, file);
    EXPECT_EQ(prov.caps, (std::array<std::uint64_t, 2>{64000, 64000}));
    // Loading a missing file creates nothing on disk.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(ProvenanceTest, FailedSaveKeepsTheStateInMemoryIsReportedOnceAndRecovers) {
    fs::path blocked = dir.path() / "blocked";
    // A regular file stands where the directory should be, so every save under it fails.
    spit(blocked, "a file where the directory should be");
    Provenance p = load_provenance(blocked / "provenance.json", 64, 64);
    EXPECT_EQ(admit_deposit(p, kAlice, kAssetDia, 5000, T), 5000u);
    const std::string where = (blocked / "provenance.json").string();
    std::optional<ProvenanceReport> first = save_unsaved(p);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(first->level), "error");
    EXPECT_EQ(first->message, "provenance save to " + where +
                                  " failed: Not a directory (os error 20); the change is kept in memory and "
                                  "the save retried");
    EXPECT_TRUE(p.unsaved);
    EXPECT_EQ(p.usage.at({kAlice, kAssetDia}).size(), 1u);
    record_taint(p, kBob, "b0b", kAssetDia, 2000, T, "dupe");
    // A second failure in the same run gives no report, yet the change stays unsaved.
    EXPECT_EQ(save_unsaved(p), std::nullopt);  // the same run of failures
    EXPECT_TRUE(p.unsaved);

    // Once the directory exists, the next save succeeds and reports the recovery once as "info". A
    // later save with nothing to do reports nothing.
    fs::remove(blocked);
    fs::create_directories(blocked);
    std::optional<ProvenanceReport> back = save_unsaved(p);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->level), "info");
    EXPECT_EQ(back->message, "provenance saved to " + where + " again after failed saves");
    EXPECT_FALSE(p.unsaved);
    EXPECT_EQ(slurp(blocked / "provenance.json"), provenance_json(p));
    EXPECT_EQ(save_unsaved(p), std::nullopt);

    Provenance none;  // no path: saving does nothing
    none.unsaved = true;
    // Without a path, neither save call reports anything, even with unsaved set.
    EXPECT_EQ(save_provenance(none), std::nullopt);
    EXPECT_EQ(save_unsaved(none), std::nullopt);
}

TEST_F(ProvenanceTest, RequestIsSavedBetweenRecentAndTaintAndAnOldFileLoadsWithout) {
    prov.request = ProvenanceRequest{"outbox", 3, "ab\"c"};
    EXPECT_EQ(
        provenance_json(prov),
        R"({"log":[],"recent":[],"request":{"hash":"ab\"c","n":3,"src":"outbox"},"seq":0,"taint":[],"v":1})");
    spit(file, R"({"log":[],"recent":[],"taint":[["7",0,2000]],"v":1})");
    Provenance old = load_provenance(file, 64, 64);
    EXPECT_EQ(old.request, std::nullopt);
    EXPECT_EQ(old.taint.at({kBob, 0}), 2000u);
    for (std::string_view bad :
         {R"("x")", R"({"src":"outbox","n":-1,"hash":"h"})", R"({"src":"outbox","n":1})"}) {
        spit(file, std::string(R"({"request":)") + std::string(bad) + "}");
        EXPECT_EQ(load_provenance(file, 64, 64).request, std::nullopt) << bad;
    }
}

// The file grows with the number of players; a large one is loaded, not set aside.
TEST_F(ProvenanceTest, FileLargerThanOtherJsonFilesLoads) {
    // The reason string is 65 MiB, larger than 64 MiB, and the whole file must still load.
    std::string reason(65u * 1024 * 1024, 'r');
    spit(file, R"({"log":[{"asset":0,"milli":5,"player":"p","reason":")" + reason +
                   R"(","ts":1}],"taint":[["7",0,2000]],"v":1})");
    std::optional<ProvenanceReport> report;
    Provenance p = load_provenance(file, 64, 64, &report);
    EXPECT_EQ(report, std::nullopt);
    EXPECT_EQ(p.taint.at({kBob, 0}), 2000u);
    ASSERT_EQ(p.log.size(), 1u);
    EXPECT_EQ(p.log.front().reason.size(), reason.size());
}

TEST(PlayerHex, ParsesEitherCaseAnOptionalPlusAndUpTo128Bits) {
    // Leading zeros beyond 32 digits are accepted while the value fits 128 bits. A 33-digit value
    // with a leading 1 overflows and is refused.
    EXPECT_EQ(parse_player_id_hex("00000000000000000000000000000000000000ff"), u128{255});
    EXPECT_EQ(parse_player_id_hex("ffffffffffffffffffffffffffffffff"), kU128Max);
    EXPECT_EQ(parse_player_id_hex("1ffffffffffffffffffffffffffffffff"), std::nullopt);
    // A sign alone, a minus, spaces, a 0x prefix, a non-hex digit and a doubled plus are all
    // refused.
    for (std::string_view bad : {"", "+", "-1", " 1", "1 ", "0x1", "g", "++1"}) {
        EXPECT_EQ(parse_player_id_hex(bad), std::nullopt) << bad;
    }
    // Zero is padded out to the full 32 digits.
    EXPECT_EQ(player_id_hex32(0), "00000000000000000000000000000000");
}
