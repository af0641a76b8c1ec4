// Loading from a file, the environment overrides, the settle.env merge and the derived paths.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "core/config/config_paths.hpp"
#include "core/config/load_config.hpp"

namespace harlune {
namespace {

namespace fs = std::filesystem;

// Each test starts with the daemon's variables unset and a fresh directory; both are restored after.
class ConfigLoad : public ::testing::Test {
  protected:
    // Cleared by SetUp and restored by TearDown, so a value left in the shell cannot leak into a
    // test. HARLUNE_TEST_VAR is scratch space for the env_flag and env_list cases.
    static constexpr const char* kVars[] = {"HARLUNE_SETTLE",        "HARLUNE_PROVER_DIR",
                                            "HARLUNE_P2P",           "HARLUNE_P2P_ALLOWLIST",
                                            "HARLUNE_P2P_BOOTSTRAP", "HARLUNE_TEST_VAR"};

    void SetUp() override {
        for (const char* v : kVars) {
            // The text is copied into saved_ before unsetenv, which may invalidate the pointer
            // getenv returned.
            if (const char* old = std::getenv(v)) saved_[v] = old;
            ::unsetenv(v);
        }
        // mkdtemp replaces the trailing XXXXXX in place, so it is handed the string's own writable
        // buffer.
        std::string tmpl = (fs::temp_directory_path() / "harlune-config-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        // Kept so tests that move into dir_ to try relative paths can be undone in TearDown.
        cwd_ = fs::current_path();
    }

    void TearDown() override {
        // The working directory is restored before dir_ is removed, since several tests make dir_
        // current.
        fs::current_path(cwd_);
        for (const char* v : kVars) {
            auto it = saved_.find(v);
            // A variable that had no value before the test is unset again rather than left at
            // whatever the test set.
            if (it == saved_.end()) {
                ::unsetenv(v);
            } else {
                ::setenv(v, it->second.c_str(), 1);
            }
        }
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

    // Binary mode writes CRLF and invalid UTF-8 bytes exactly as given. The temporary stream
    // closes at the end of the statement, so the file is complete when the path is returned.
    fs::path write(const std::string& name, const std::string& content) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    // EXPECT rather than ASSERT because this helper returns a value. On failure it yields a
    // default Config so the test goes on and reports its own mismatches too.
    Config load_ok(const fs::path& p) {
        auto r = load_config(p);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
        return r ? *r : Config{};
    }

    fs::path dir_;
    fs::path cwd_;
    std::map<std::string, std::string> saved_;
};

TEST_F(ConfigLoad, MissingFileGivesEveryDefault) {
    // A config file that does not exist is not an error; loading it gives the same Config as
    // parsing an empty document.
    EXPECT_EQ(load_ok(dir_ / "absent.toml"), *config_from_toml(""));
}

TEST_F(ConfigLoad, FileIsReadThenOverridden) {
    // The file never sets p2p.enabled, so its being on below can only come from HARLUNE_P2P. The
    // file's other values survive the override.
    const fs::path p = write("sidecar.toml", "world_id = \"w1\"\n[p2p]\nallowlist = [\"a\"]\n");
    set("HARLUNE_P2P", "1");
    const Config c = load_ok(p);
    EXPECT_EQ(c.world_id, "w1");
    EXPECT_TRUE(c.p2p.enabled);
    EXPECT_EQ(c.p2p.allowlist, std::vector<std::string>{"a"});
}

TEST_F(ConfigLoad, ReadFailuresNameTheFileAndSayWhatTheSystemSays) {
    auto dir = load_config(dir_);
    ASSERT_FALSE(dir);
    // A read failure is reported as "configuration <path>: " plus the system's text and error
    // number, with no further causes attached.
    EXPECT_EQ(dir.error().message, "configuration " + dir_.string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(dir.error().causes.empty());

    const fs::path bad_path = write("bad.toml", "world_id = \"\xff\"\n");
    auto bad = load_config(bad_path);
    ASSERT_FALSE(bad);
    // Offset 12 is the zero-based position of the bad byte, just after the opening quote.
    EXPECT_EQ(bad.error().message, "configuration " + bad_path.string() +
                                       ": stream did not contain valid UTF-8 at byte offset 12");

    // Root can read a file with no permissions, so the denied case runs only for other users.
    if (::geteuid() != 0) {  // root reads anything
        const fs::path locked = write("locked.toml", "");
        fs::permissions(locked, fs::perms::none);
        auto denied = load_config(locked);
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error().message,
                  "configuration " + locked.string() + ": Permission denied (os error 13)");
    }
}

TEST_F(ConfigLoad, TomlErrorsArePassedOnUnchanged) {
    const std::string doc = "[settle]\nmax_pending = -5\n";
    auto r = load_config(write("sidecar.toml", doc));
    ASSERT_FALSE(r);
    // A TOML error from a file equals the one config_from_toml gives for the same text, with no
    // file name added.
    EXPECT_EQ(r.error(), config_from_toml(doc).error());
}

// Only "1" or "true" in any letter case turn a flag on. Nothing is trimmed, so " 1", "1 " and
// "true\n" are off, as are invalid UTF-8, an empty value and an unset variable.
TEST_F(ConfigLoad, EnvFlagIsOneOrTrueInAnyCase) {
    struct Case {
        const char* value;
        bool flag;
    };
    for (const Case& k :
         {Case{"1", true}, Case{"true", true}, Case{"TRUE", true}, Case{"tRuE", true}, Case{"0", false},
          Case{"false", false}, Case{"yes", false}, Case{"on", false}, Case{" 1", false}, Case{"1 ", false},
          Case{"true\n", false}, Case{"", false}, Case{"11", false}, Case{"\xff", false}}) {
        set("HARLUNE_TEST_VAR", k.value);
        EXPECT_EQ(env_flag("HARLUNE_TEST_VAR"), k.flag) << '"' << k.value << '"';
    }
    ::unsetenv("HARLUNE_TEST_VAR");
    EXPECT_FALSE(env_flag("HARLUNE_TEST_VAR"));
}

// The value is split on commas, and each piece is trimmed of whitespace. The multi-byte sequences
// beside the comma in the last case are trimmed away too, as the expected list shows. Pieces left
// empty are dropped.
TEST_F(ConfigLoad, EnvListSplitsTrimsAndDropsEmptyPieces) {
    using List = std::vector<std::string>;
    struct Case {
        const char* value;
        List list;
    };
    for (const Case& k : {Case{" a , b,,c ", List{"a", "b", "c"}}, Case{"", List{}}, Case{" , ,\t", List{}},
                          Case{"x", List{"x"}},
                          Case{"a\xC2\xA0,\xE3\x80\x80"
                               "b",
                               List{"a", "b"}}}) {
        set("HARLUNE_TEST_VAR", k.value);
        // A set but empty variable gives an empty list, which is distinct from the absent result
        // of an unset one.
        EXPECT_EQ(env_list("HARLUNE_TEST_VAR"), k.list) << '"' << k.value << '"';
    }
    set("HARLUNE_TEST_VAR", "a,\xff");
    // One piece of invalid UTF-8 makes the whole result absent rather than dropping just that
    // piece.
    EXPECT_FALSE(env_list("HARLUNE_TEST_VAR"));
    ::unsetenv("HARLUNE_TEST_VAR");
    EXPECT_FALSE(env_list("HARLUNE_TEST_VAR"));
}

// A flag variable can only switch a feature on. "0" and "false" leave the file's true in place.
TEST_F(ConfigLoad, FlagsSwitchOnButNeverOff) {
    const fs::path on = write("on.toml", "[settle]\nenabled = true\n[p2p]\nenabled = true\n");
    set("HARLUNE_SETTLE", "0");
    set("HARLUNE_P2P", "false");
    Config c = load_ok(on);
    EXPECT_TRUE(c.settle.enabled);
    EXPECT_TRUE(c.p2p.enabled);

    set("HARLUNE_SETTLE", "True");
    set("HARLUNE_P2P", " 1");
    c = load_ok(dir_ / "absent.toml");
    EXPECT_TRUE(c.settle.enabled);
    // " 1" is not a flag value, so p2p stays at its default of off.
    EXPECT_FALSE(c.p2p.enabled);
}

TEST_F(ConfigLoad, ProverDirIsTakenVerbatimWhenNotEmpty) {
    const fs::path p = write("sidecar.toml", "[settle]\nworking_dir = \"/opt/prover\"\n");
    set("HARLUNE_PROVER_DIR", "");
    EXPECT_EQ(load_ok(p).settle.working_dir, fs::path("/opt/prover"));
    set("HARLUNE_PROVER_DIR", " /srv/p ");
    // A non-empty value replaces working_dir untrimmed, surrounding spaces included.
    EXPECT_EQ(load_ok(p).settle.working_dir, fs::path(" /srv/p "));
}

// A set list variable replaces the file's list even when it splits to nothing. Unset, the file's
// list stands.
TEST_F(ConfigLoad, PeerListsAreReplacedWhenSetEvenByEmpty) {
    const fs::path p = write("sidecar.toml", "[p2p]\nallowlist = [\"a\"]\nbootstrap = [\"b\"]\n");
    EXPECT_EQ(load_ok(p).p2p.allowlist, std::vector<std::string>{"a"});
    set("HARLUNE_P2P_ALLOWLIST", " , ");
    set("HARLUNE_P2P_BOOTSTRAP", "x, y ,,z");
    const Config c = load_ok(p);
    EXPECT_TRUE(c.p2p.allowlist.empty());
    EXPECT_EQ(c.p2p.bootstrap, (std::vector<std::string>{"x", "y", "z"}));
}

// settle.env lies in dir_, the directory of the absolute settlement path.
TEST_F(ConfigLoad, SettlementPathIsInjectedThenSettleEnvLinesApply) {
    const std::string settlement = (dir_ / "settlement.json").string();
    // Lines are parsed like this: blank lines, comment lines and lines without = are skipped. Text
    // splits at the first =, and key and value are trimmed. The value loses its surrounding double
    // quotes but keys keep theirs. A # after a value is kept, and a trailing \r is dropped. A
    // later duplicate overrides an earlier one. An "export" word followed by blanks is removed,
    // but "export" alone or inside a longer word stays.
    write("settle.env",
          "# comment\n"
          "\n"
          "   # indented comment\n"
          "no equals sign\n"
          "  KEY  =  value  \n"
          "QUOTED=\"  in quotes \"\n"
          "INNER=a\"b\n"
          "MANY=\"\"x\"\"\n"
          "EQ=a=b=c\n"
          "\"QK\"=1\n"
          "HASH=a # not a comment\n"
          "DUP=first\n"
          "DUP=second\r\n"
          "=empty key\n"
          "export PATH=/opt/prover/bin\n"
          "  export\t  EXPORTED = \"yes\"\n"
          "export=plain key\n"
          "exporter X=kept whole\n"
          "LAST=no newline");
    const fs::path p = write("sidecar.toml", "settlement_path = \"" + settlement + "\"\n");
    const Config c = load_ok(p);
    // RESULT_PATH is the settlement path itself, injected alongside the settle.env entries.
    const std::map<std::string, std::string> expected = {{"RESULT_PATH", settlement},
                                                         {"KEY", "value"},
                                                         {"QUOTED", "  in quotes "},
                                                         {"INNER", "a\"b"},
                                                         {"MANY", "x"},
                                                         {"EQ", "a=b=c"},
                                                         {"\"QK\"", "1"},
                                                         {"HASH", "a # not a comment"},
                                                         {"DUP", "second"},
                                                         {"", "empty key"},
                                                         {"PATH", "/opt/prover/bin"},
                                                         {"EXPORTED", "yes"},
                                                         {"export", "plain key"},
                                                         {"exporter X", "kept whole"},
                                                         {"LAST", "no newline"}};
    EXPECT_EQ(c.settle.env, expected);
}

// An existing RESULT_PATH in [settle.env] is not overwritten by the injected path. A RESULT_PATH
// line in settle.env does overwrite it.
TEST_F(ConfigLoad, TableResultPathSurvivesInjectionButNotTheFile) {
    const std::string settlement = (dir_ / "s.json").string();
    const fs::path p =
        write("sidecar.toml", "settlement_path = \"" + settlement +
                                  "\"\n[settle.env]\nRESULT_PATH = \"from-table\"\nOTHER = \"t\"\n");
    EXPECT_EQ(load_ok(p).settle.env,
              (std::map<std::string, std::string>{{"RESULT_PATH", "from-table"}, {"OTHER", "t"}}));
    write("settle.env", "RESULT_PATH=from-file\n");
    EXPECT_EQ(load_ok(p).settle.env,
              (std::map<std::string, std::string>{{"RESULT_PATH", "from-file"}, {"OTHER", "t"}}));
}

TEST_F(ConfigLoad, RelativeSettlementPathStaysRelative) {
    // The settlement path below is relative, so the working directory decides where settle.env is
    // found.
    fs::current_path(dir_);
    write("settle.env", "A=1\n");
    const Config c = load_ok(write("sidecar.toml", "settlement_path = \"s.json\"\n"));
    // The relative path is injected as written, not made absolute.
    EXPECT_EQ(c.settle.env, (std::map<std::string, std::string>{{"A", "1"}, {"RESULT_PATH", "s.json"}}));
}

TEST_F(ConfigLoad, EmptySettlementPathInjectsEmptyTextAndReadsNoFile) {
    fs::current_path(dir_);
    write("settle.env", "A=1\n");
    const Config c = load_ok(write("sidecar.toml", "settlement_path = \"\"\n"));
    // The empty path is still injected as empty text. settle.env's A is not read, even though the
    // file sits in the working directory.
    EXPECT_EQ(c.settle.env, (std::map<std::string, std::string>{{"RESULT_PATH", ""}}));
}

TEST_F(ConfigLoad, NoSettlementPathLeavesTheEnvironmentAlone) {
    write("settle.env", "A=1\n");
    const Config c = load_ok(write("sidecar.toml", "[settle.env]\nB = \"2\"\n"));
    // Without settlement_path nothing is injected and settle.env is ignored; only the table's
    // entries remain.
    EXPECT_EQ(c.settle.env, (std::map<std::string, std::string>{{"B", "2"}}));
}

// A settle.env that cannot be read, whether a directory or invalid UTF-8, adds nothing and does
// not fail the load.
TEST_F(ConfigLoad, UnreadableSettleEnvIsSkipped) {
    const std::string settlement = (dir_ / "s.json").string();
    const fs::path p = write("sidecar.toml", "settlement_path = \"" + settlement + "\"\n");
    fs::create_directory(dir_ / "settle.env");  // a directory cannot be read as text
    EXPECT_EQ(load_ok(p).settle.env, (std::map<std::string, std::string>{{"RESULT_PATH", settlement}}));
    fs::remove(dir_ / "settle.env");
    write("settle.env", "A=\xff\n");
    EXPECT_EQ(load_ok(p).settle.env, (std::map<std::string, std::string>{{"RESULT_PATH", settlement}}));
}

TEST(ConfigPaths, JournalAndNodeKeyLieInDataDir) {
    Config c = *config_from_toml("");
    // The default data_dir is ./data, and these files are joined onto it.
    EXPECT_EQ(journal_path(c), "./data/journal.jsonl");
    EXPECT_EQ(node_key_path(c), "./data/node.key");
    c.data_dir = "/var/lib/h/";
    // A trailing slash on data_dir does not produce a doubled separator.
    EXPECT_EQ(journal_path(c), "/var/lib/h/journal.jsonl");
    c.data_dir = "";
    // An empty data_dir leaves the bare file name.
    EXPECT_EQ(journal_path(c), "journal.jsonl");
}

// The defaults take the game outbox's directory. "game/" gives bare names while "/" keeps the
// root, and a ".." component is kept as written.
TEST(ConfigPaths, WebFilesLieBesideTheGameOutbox) {
    struct Case {
        const char* outbox;
        const char* web_outbox;
        const char* web_results;
    };
    for (const Case& k :
         {Case{"./data/outbox.jsonl", "./data/web-outbox.jsonl", "./data/web-results.jsonl"},
          Case{"/srv/game/out.jsonl", "/srv/game/web-outbox.jsonl", "/srv/game/web-results.jsonl"},
          Case{"outbox.jsonl", "web-outbox.jsonl", "web-results.jsonl"},
          Case{"/outbox.jsonl", "/web-outbox.jsonl", "/web-results.jsonl"},
          Case{"game/", "web-outbox.jsonl", "web-results.jsonl"},
          Case{"", "web-outbox.jsonl", "web-results.jsonl"},
          Case{"/", "/web-outbox.jsonl", "/web-results.jsonl"},
          Case{"a/..", "a/../web-outbox.jsonl", "a/../web-results.jsonl"}}) {
        Config c = *config_from_toml("");
        c.outbox_path = k.outbox;
        EXPECT_EQ(web_outbox_file(c), k.web_outbox) << k.outbox;
        EXPECT_EQ(web_results_file(c), k.web_results) << k.outbox;
    }
    // Explicit web paths are used verbatim, even when empty.
    const Config set = *config_from_toml("web_outbox_path = \"w/o\"\nweb_results_path = \"\"\n");
    EXPECT_EQ(web_outbox_file(set), "w/o");
    EXPECT_EQ(web_results_file(set), "");
}

// Paths that differ in text but name the same file are rejected at load. That covers doubled
// slashes, "./", a symlinked directory and an absolute spelling. The outbox and results files
// themselves are never created here.
TEST_F(ConfigLoad, OutboxesOrResultsFilesNamingOneFileFailAtLoad) {
    fs::create_directories(dir_ / "data");
    fs::create_symlink(dir_ / "data", dir_ / "link");
    fs::current_path(dir_);
    const std::string game_outbox = "the game outbox file ./data/outbox.jsonl (outbox_path)";
    const std::string game_results = "the game results file ./data/results.jsonl (results_path)";
    const struct {
        std::string toml;
        // No value means the document must load.
        std::optional<std::string> error;  // none: loads
    } cases[] = {
        {"", std::nullopt},
        {"web_outbox_path = \"./data/outbox.jsonl\"\n",
         "the web outbox file ./data/outbox.jsonl (web_outbox_path) is the same file as " + game_outbox},
        {"web_outbox_path = \"data//./outbox.jsonl\"\n",
         "the web outbox file data//./outbox.jsonl (web_outbox_path) is the same file as " + game_outbox},
        {"web_outbox_path = \"link/outbox.jsonl\"\n",
         "the web outbox file link/outbox.jsonl (web_outbox_path) is the same file as " + game_outbox},
        // The default web outbox lies beside the game outbox: an outbox of that name collides with it.
        {"outbox_path = \"./data/web-outbox.jsonl\"\n",
         "the web outbox file ./data/web-outbox.jsonl (web_outbox_path) is the same file as the game outbox "
         "file ./data/web-outbox.jsonl (outbox_path)"},
        {"web_results_path = \"" + (dir_ / "data" / "results.jsonl").string() + "\"\n",
         "the web results file " + (dir_ / "data" / "results.jsonl").string() +
             " (web_results_path) is the same file as " + game_results},
        {"results_path = \"./data/web-results.jsonl\"\n",
         "the web results file ./data/web-results.jsonl (web_results_path) is the same file as the game "
         "results file ./data/web-results.jsonl (results_path)"},
        // Each outbox with the other's results file, or an outbox as a results file: not these collisions.
        {"web_outbox_path = \"./data/results.jsonl\"\n", std::nullopt},
        {"web_results_path = \"./data/outbox.jsonl\"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toml);
        auto r = load_config(write("sidecar.toml", c.toml));
        if (!c.error) {
            // The streamed error() is evaluated only when the expectation fails, which is exactly
            // when r holds an error.
            EXPECT_TRUE(r) << r.error().message;
            continue;
        }
        ASSERT_FALSE(r);
        // Every collision message ends with the same suffix after naming both files with their
        // keys.
        EXPECT_EQ(r.error().message, *c.error + ": each needs a file of its own");
    }
}

TEST(ConfigPaths, DaemonFilesAreTheFilesKeptInDataDir) {
    Config c = *config_from_toml("data_dir = \"/srv/h\"\n");
    EXPECT_EQ(lock_path(c), "/srv/h/sidecar.lock");
    // The paths come in this order, each joined onto data_dir, the lock file among them.
    EXPECT_EQ(daemon_files(c),
              (std::vector<fs::path>{"/srv/h/journal.jsonl", "/srv/h/provenance.json", "/srv/h/health.json",
                                     "/srv/h/settle-history.jsonl", "/srv/h/node.key", "/srv/h/endpoint_id",
                                     "/srv/h/sidecar.lock", "/srv/h/answered.json"}));
}

TEST(ConfigPaths, PeerMayReadWhenOpenOrAllowedExactly) {
    Config c = *config_from_toml("");
    // With an empty allowlist and open_read off, no peer may read.
    EXPECT_FALSE(peer_may_read(c, "abc"));
    c.p2p.allowlist = {"abc", "def"};
    EXPECT_TRUE(peer_may_read(c, "def"));
    // Allowlist matching is exact: a different letter case, a leading space or an empty id is
    // refused.
    EXPECT_FALSE(peer_may_read(c, "ABC"));
    EXPECT_FALSE(peer_may_read(c, " abc"));
    EXPECT_FALSE(peer_may_read(c, ""));
    c.p2p.allowlist.clear();
    c.p2p.open_read = true;
    // With open_read on, any peer may read even though the allowlist is empty.
    EXPECT_TRUE(peer_may_read(c, "anyone"));
}

}  // namespace
}  // namespace harlune
