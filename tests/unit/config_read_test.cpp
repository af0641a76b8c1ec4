// Reading documents that are valid: defaults, per-key defaults, skipped keys and the accepted notations.

#include <gtest/gtest.h>

#include "core/config/config.hpp"

namespace harlune {
namespace {

// Parses through config_from_toml; on an error it records a non-fatal failure carrying the error's
// message and returns a default Config, so the calling test keeps running and its own checks
// report what differs.
Config read_ok(std::string_view doc) {
    auto r = config_from_toml(doc);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : Config{};
}

// An empty document yields every default: the four optional paths stay unset, both daily caps are
// 64, allowed_intents is empty while web_allowed_intents starts with eight intent names, and both
// fee fields are zero.
TEST(ConfigRead, EmptyDocumentGivesEveryDefault) {
    const Config c = read_ok("");
    EXPECT_EQ(c.world_id, "harlune-world");
    EXPECT_EQ(c.role, Role::Primary);
    EXPECT_EQ(c.data_dir, "./data");
    EXPECT_EQ(c.minecraft_addr, "127.0.0.1:25565");
    EXPECT_EQ(c.outbox_path, "./data/outbox.jsonl");
    EXPECT_EQ(c.results_path, "./data/results.jsonl");
    EXPECT_FALSE(c.settlement_path);
    EXPECT_FALSE(c.audit_path);
    EXPECT_FALSE(c.web_outbox_path);
    EXPECT_FALSE(c.web_results_path);
    EXPECT_EQ(c.daily_cap_dia_items, 64u);
    EXPECT_EQ(c.daily_cap_nsc_items, 64u);
    // Equality with a value-initialised P2pConfig pins the default to the plain struct; the field
    // checks below say what that struct holds.
    EXPECT_EQ(c.p2p, P2pConfig{});
    EXPECT_FALSE(c.p2p.enabled);
    EXPECT_FALSE(c.p2p.open_read);
    EXPECT_TRUE(c.p2p.allowlist.empty());
    EXPECT_TRUE(c.p2p.bootstrap.empty());
    // Compared only with default_settle() here, so the next test alone pins the settle defaults.
    EXPECT_EQ(c.settle, default_settle());
    EXPECT_TRUE(c.attest.profiles.empty());
    EXPECT_TRUE(c.allowed_intents.empty());
    EXPECT_EQ(c.web_allowed_intents, (std::vector<std::string>{"pay", "offer", "fill", "cancel", "balance",
                                                               "orders", "k_mint", "k_burn"}));
    EXPECT_EQ(c.fees.bps, 0u);
    EXPECT_EQ(c.fees.min_milli, 0u);
}

// The {journal} and {through} arguments are kept in the defaults as literal placeholder text.
TEST(ConfigRead, SettleDefaultsAreTheProverDefaults) {
    const SettleConfig s = default_settle();
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.program, "node");
    EXPECT_EQ(s.args, (std::vector<std::string>{"build/cli.js", "settle", "--journal", "{journal}",
                                                "--through", "{through}"}));
    EXPECT_FALSE(s.working_dir);
    EXPECT_EQ(s.daily_at_utc, "04:00");
    EXPECT_EQ(s.max_pending, 2000u);
    EXPECT_EQ(s.big_redeem_items, 64u);
    EXPECT_EQ(s.timeout_secs, 1800u);
    EXPECT_TRUE(s.env.empty());
}

// Naming one key of a table keeps the defaults of its other keys; a profile giving only ns gets
// empty kinds and values and max_value_len 256.
TEST(ConfigRead, DefaultsApplyPerKeyInsideAPartialTable) {
    const Config c = read_ok("[settle]\nenabled = true\n");
    SettleConfig expected = default_settle();
    expected.enabled = true;
    EXPECT_EQ(c.settle, expected);

    const Config f = read_ok("[fees]\nbps = 25\n");
    EXPECT_EQ(f.fees.bps, 25u);
    EXPECT_EQ(f.fees.min_milli, 0u);

    const Config p = read_ok("[[attest.profiles]]\nns = \"x\"\n");
    ASSERT_EQ(p.attest.profiles.size(), 1u);
    // Profile is built in the order ns, kinds, values, max_value_len.
    EXPECT_EQ(p.attest.profiles[0], (Profile{"x", {}, {}, 256}));
}

// A known table that is absent, empty, inline and empty, or holding only keys the reader does not
// know (Enabled in the wrong case, profile for profiles, bps_ for bps, unknown subtables) reads
// the same as the empty document.
TEST(ConfigRead, AbsentEmptyInlineAndUnlistedOnlyTablesAreAllEqual) {
    const Config base = read_ok("");
    for (const char* doc : {"[settle]\n", "settle = {}\n", "[settle]\nbogus = 1\n[settle.sub]\nx = [1, 2]\n",
                            "[p2p]\n", "p2p = {}\n", "[p2p]\nEnabled = true\n", "[attest]\n", "attest = {}\n",
                            "[attest]\nprofile = []\n", "[fees]\n", "fees = {}\n", "[fees]\nbps_ = 3\n"}) {
        EXPECT_EQ(read_ok(doc), base) << doc;
    }
}

// Unknown or misplaced keys, including an unknown table, an unknown array of tables and a key of
// datetime type, are skipped without an error; an error would make read_ok record a failure.
TEST(ConfigRead, MisspeltAndMisplacedKeysAreIgnored) {
    const Config base = read_ok("");
    for (const char* doc : {"World_id = \"x\"\n", "world-id = \"x\"\n", "world = \"x\"\n",
                            "daily_cap_dia = 1\n", "enabled = true\n",
                            // A top-level key after a header belongs to that table.
                            "[p2p]\nrole = \"mirror\"\n",
                            "[logging]\nlevel = 3\nfile = \"x\"\n[logging.sub]\ndeep = [[1], {a = 1}]\n",
                            "[[logging]]\nx = 1\n", "extra = 1979-05-27T07:32:00Z\n"}) {
        EXPECT_EQ(read_ok(doc), base) << doc;
    }
}

// A dotted key, an inline table and a table header all reach the same settle.enabled.
TEST(ConfigRead, DottedKeysAndHeadersNameTheSameTable) {
    EXPECT_TRUE(read_ok("settle.enabled = true\n").settle.enabled);
    EXPECT_TRUE(read_ok("settle = { enabled = true }\n").settle.enabled);
    EXPECT_TRUE(read_ok("[settle]\nenabled = true\n").settle.enabled);
}

// Sets every key once and mixes string notations: 'w' is a literal string and """prover""" a
// multi-line basic string.
TEST(ConfigRead, EveryKeyIsRead) {
    const Config c = read_ok(R"(
world_id = 'w'
role = "mirror"
data_dir = "/var/d"
minecraft_addr = "mc:1"
outbox_path = "o.jsonl"
results_path = "r.jsonl"
settlement_path = "s.json"
audit_path = "a.json"
daily_cap_dia_items = 1
daily_cap_nsc_items = 2
allowed_intents = ["pay", "pay"]
web_outbox_path = "wo"
web_results_path = "wr"
web_allowed_intents = []
[p2p]
enabled = true
allowlist = ["b", "a"]
bootstrap = ["c"]
open_read = true
[settle]
enabled = true
program = """prover"""
args = []
working_dir = "wd"
daily_at_utc = "25:99"
max_pending = 0
big_redeem_items = 3
timeout_secs = 4
[settle.env]
Z = "1"
A = "2"
"b c" = ''
[[attest.profiles]]
ns = "n"
kinds = ["k"]
values = ["v1", "v2"]
max_value_len = 0
[[attest.profiles]]
ns = "n"
[fees]
bps = 25
min_milli = 100
)");
    EXPECT_EQ(c.world_id, "w");
    EXPECT_EQ(c.role, Role::Mirror);
    EXPECT_EQ(c.data_dir, "/var/d");
    EXPECT_EQ(c.minecraft_addr, "mc:1");
    EXPECT_EQ(c.outbox_path, "o.jsonl");
    EXPECT_EQ(c.results_path, "r.jsonl");
    EXPECT_EQ(c.settlement_path, std::filesystem::path("s.json"));
    EXPECT_EQ(c.audit_path, std::filesystem::path("a.json"));
    EXPECT_EQ(c.daily_cap_dia_items, 1u);
    EXPECT_EQ(c.daily_cap_nsc_items, 2u);
    // Duplicates in an intent list are kept as written, not merged.
    EXPECT_EQ(c.allowed_intents, (std::vector<std::string>{"pay", "pay"}));
    EXPECT_EQ(c.web_outbox_path, std::filesystem::path("wo"));
    EXPECT_EQ(c.web_results_path, std::filesystem::path("wr"));
    // An explicit empty list replaces a non-empty default, here for web_allowed_intents and,
    // below, settle.args.
    EXPECT_TRUE(c.web_allowed_intents.empty());
    // Allowlist order stays as in the file, "b" before "a"; the aggregate order is enabled,
    // allowlist, bootstrap, open_read.
    EXPECT_EQ(c.p2p, (P2pConfig{true, {"b", "a"}, {"c"}, true}));
    EXPECT_TRUE(c.settle.enabled);
    EXPECT_EQ(c.settle.program, "prover");
    EXPECT_TRUE(c.settle.args.empty());
    EXPECT_EQ(c.settle.working_dir, std::filesystem::path("wd"));
    // The daily time is kept as text; 25:99 is not checked as a clock time.
    EXPECT_EQ(c.settle.daily_at_utc, "25:99");
    // Zero is taken as given, not replaced by the default of 2000.
    EXPECT_EQ(c.settle.max_pending, 0u);
    EXPECT_EQ(c.settle.big_redeem_items, 3u);
    EXPECT_EQ(c.settle.timeout_secs, 4u);
    // Ordered by key bytes, not by the file.
    const std::vector<std::pair<const std::string, std::string>> env(c.settle.env.begin(),
                                                                     c.settle.env.end());
    // Uppercase sorts before lowercase in byte order, so A (0x41) and Z (0x5a) precede "b c"
    // (0x62).
    EXPECT_EQ(env,
              (std::vector<std::pair<const std::string, std::string>>{{"A", "2"}, {"Z", "1"}, {"b c", ""}}));
    ASSERT_EQ(c.attest.profiles.size(), 2u);
    EXPECT_EQ(c.attest.profiles[0], (Profile{"n", {"k"}, {"v1", "v2"}, 0}));
    // The second profile gave only ns, so it gets the default limit of 256 while the first keeps
    // its explicit 0.
    EXPECT_EQ(c.attest.profiles[1], (Profile{"n", {}, {}, 256}));
    EXPECT_EQ(c.fees, (Fees{25, 100}));
}

// Every notation of 2000 reads the same: 0x7d0 is 7·256 + 13·16, 0o3720 is 3·512 + 7·64 + 2·8, and
// the binary sets bits 10 to 6 and bit 4. The largest value read is 2^63−1, held in an unsigned
// 64-bit field.
TEST(ConfigRead, IntegersInAnyNotationUpToTheSignedMaximum) {
    struct Case {
        const char* value;
        std::uint64_t expected;
    };
    for (const Case& k : {Case{"0", 0}, Case{"2_000", 2000}, Case{"0x7d0", 2000}, Case{"0o3720", 2000},
                          Case{"0b11111010000", 2000}, Case{"+2000", 2000},
                          Case{"9223372036854775807", 9223372036854775807u}}) {
        const std::string doc = std::string("[settle]\nmax_pending = ") + k.value + "\n";
        EXPECT_EQ(read_ok(doc).settle.max_pending, k.expected) << k.value;
    }
}

// An empty string still counts as given: the optional path holds a value, and that value is empty.
TEST(ConfigRead, EmptyStringPathIsPresent) {
    const Config c = read_ok("settlement_path = \"\"\n");
    ASSERT_TRUE(c.settlement_path);
    EXPECT_TRUE(c.settlement_path->empty());
}

// Profiles may be an inline array of inline tables, each element defaulting its missing keys like
// a [[attest.profiles]] table; an explicit empty array gives no profiles.
TEST(ConfigRead, ProfilesAsInlineTables) {
    const Config c = read_ok("attest = { profiles = [ { ns = \"a\" }, { ns = \"b\", kinds = [\"k\"] } ] }\n");
    ASSERT_EQ(c.attest.profiles.size(), 2u);
    EXPECT_EQ(c.attest.profiles[1], (Profile{"b", {"k"}, {}, 256}));
    EXPECT_TRUE(read_ok("[attest]\nprofiles = []\n").attest.profiles.empty());
}

// role_name gives capitalised names and the enum values are 0 and 1, while the role key is read in
// lower case ('primary' here, "mirror" in EveryKeyIsRead).
TEST(ConfigRead, RoleNames) {
    EXPECT_EQ(role_name(Role::Primary), "Primary");
    EXPECT_EQ(role_name(Role::Mirror), "Mirror");
    EXPECT_EQ(static_cast<int>(Role::Primary), 0);
    EXPECT_EQ(static_cast<int>(Role::Mirror), 1);
    EXPECT_EQ(read_ok("role = 'primary'\n").role, Role::Primary);
}

}  // namespace
}  // namespace harlune
