// Documents that fail, with the exact report each one gives.

#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/config/toml_found.hpp"
#include "core/config/toml_report.hpp"

namespace harlune {
namespace {

// Each case pairs a label with a TOML document and the full report that parsing it must give. The
// report is a position header, a gutter, the source line, carets under the offending span, then
// the message.
struct BadDoc {
    // Streamed only when a comparison fails, so the failing case can be told apart from the others
    // in one run.
    const char* name;
    const char* doc;
    // The whole multi-line text, compared exactly, so gutter width, caret count and trailing
    // newline all matter.
    const char* report;
};

// An accepted document maps to the marker "<accepted>" instead of reaching error() on a success
// value. A document that wrongly parses then fails as a readable string mismatch.
std::string error_of(std::string_view doc) {
    auto r = config_from_toml(doc);
    return r ? std::string("<accepted>") : r.error().message;
}

// Besides wrong types, missing fields and duplicate keys, later entries pin the layout rules. CRLF
// ends are dropped from the echoed line, and carets stop at the end of the line. Columns count
// characters, and a byte order mark counts as one. The gutter widens when the line number has two
// digits.
const BadDoc kBadDocs[] = {
    {"quoted number for an integer", "[settle]\nmax_pending = \"2000\"\n",
     "TOML parse error at line 2, column 15\n"
     "  |\n"
     "2 | max_pending = \"2000\"\n"
     "  |               ^^^^^^\n"
     "invalid type: string \"2000\", expected u64\n"},
    {"negative integer", "[settle]\nmax_pending = -5\n",
     "TOML parse error at line 2, column 15\n"
     "  |\n"
     "2 | max_pending = -5\n"
     "  |               ^^\n"
     "invalid value: integer `-5`, expected u64\n"},
    {"float for an integer", "[settle]\nmax_pending = 2000.0\n",
     "TOML parse error at line 2, column 15\n"
     "  |\n"
     "2 | max_pending = 2000.0\n"
     "  |               ^^^^^^\n"
     "invalid type: floating point `2000.0`, expected u64\n"},
    {"whole float in exponent form", "daily_cap_dia_items = 64e0\n",
     "TOML parse error at line 1, column 23\n"
     "  |\n"
     "1 | daily_cap_dia_items = 64e0\n"
     "  |                       ^^^^\n"
     "invalid type: floating point `64.0`, expected u64\n"},
    {"negative size", "[[attest.profiles]]\nns = \"a\"\nmax_value_len = -1\n",
     "TOML parse error at line 3, column 17\n"
     "  |\n"
     "3 | max_value_len = -1\n"
     "  |                 ^^\n"
     "invalid value: integer `-1`, expected usize\n"},
    {"quoted boolean", "[p2p]\nenabled = \"true\"\n",
     "TOML parse error at line 2, column 11\n"
     "  |\n"
     "2 | enabled = \"true\"\n"
     "  |           ^^^^^^\n"
     "invalid type: string \"true\", expected a boolean\n"},
    {"integer for a boolean", "p2p.open_read = 1\n",
     "TOML parse error at line 1, column 17\n"
     "  |\n"
     "1 | p2p.open_read = 1\n"
     "  |                 ^\n"
     "invalid type: integer `1`, expected a boolean\n"},
    {"integer for a string", "world_id = 5\n",
     "TOML parse error at line 1, column 12\n"
     "  |\n"
     "1 | world_id = 5\n"
     "  |            ^\n"
     "invalid type: integer `5`, expected a string\n"},
    {"boolean for a path", "data_dir = true\n",
     "TOML parse error at line 1, column 12\n"
     "  |\n"
     "1 | data_dir = true\n"
     "  |            ^^^^\n"
     "invalid type: boolean `true`, expected path string\n"},
    {"string for a list", "allowed_intents = \"pay\"\n",
     "TOML parse error at line 1, column 19\n"
     "  |\n"
     "1 | allowed_intents = \"pay\"\n"
     "  |                   ^^^^^\n"
     "invalid type: string \"pay\", expected a sequence\n"},
    {"integer in a list", "allowed_intents = [\"pay\", 1]\n",
     "TOML parse error at line 1, column 27\n"
     "  |\n"
     "1 | allowed_intents = [\"pay\", 1]\n"
     "  |                           ^\n"
     "invalid type: integer `1`, expected a string\n"},
    {"integer in the prover environment", "[settle.env]\nA = \"x\"\nB = 3\n",
     "TOML parse error at line 3, column 5\n"
     "  |\n"
     "3 | B = 3\n"
     "  |     ^\n"
     "invalid type: integer `3`, expected a string\n"},
    {"array for a map", "[settle]\nenv = []\n",
     "TOML parse error at line 2, column 7\n"
     "  |\n"
     "2 | env = []\n"
     "  |       ^^\n"
     "invalid type: sequence, expected a map\n"},
    {"integer for a table", "p2p = 5\n",
     "TOML parse error at line 1, column 7\n"
     "  |\n"
     "1 | p2p = 5\n"
     "  |       ^\n"
     "invalid type: integer `5`, expected struct P2pConfig\n"},
    {"string for a table", "settle = \"x\"\n",
     "TOML parse error at line 1, column 10\n"
     "  |\n"
     "1 | settle = \"x\"\n"
     "  |          ^^^\n"
     "invalid type: string \"x\", expected struct SettleConfig\n"},
    {"array for a table", "fees = [1, 2]\n",
     "TOML parse error at line 1, column 8\n"
     "  |\n"
     "1 | fees = [1, 2]\n"
     "  |        ^^^^^^\n"
     "invalid type: sequence, expected struct Fees\n"},
    {"date-time for a table", "attest = 1979-05-27\n",
     "TOML parse error at line 1, column 10\n"
     "  |\n"
     "1 | attest = 1979-05-27\n"
     "  |          ^^^^^^^^^^\n"
     "invalid type: map, expected struct AttestConfig\n"},
    {"table for a string", "[world_id]\nx = 1\n",
     "TOML parse error at line 1, column 1\n"
     "  |\n"
     "1 | [world_id]\n"
     "  | ^^^^^^^^^^\n"
     "invalid type: map, expected a string\n"},
    {"dotted table for a string", "world_id.x = 1\n",
     "TOML parse error at line 1, column 1\n"
     "  |\n"
     "1 | world_id.x = 1\n"
     "  | ^^^^^^^^\n"
     "invalid type: map, expected a string\n"},
    {"integer for the profiles", "[attest]\nprofiles = 5\n",
     "TOML parse error at line 2, column 12\n"
     "  |\n"
     "2 | profiles = 5\n"
     "  |            ^\n"
     "invalid type: integer `5`, expected a sequence\n"},
    {"string as a profile", "attest.profiles = [\"x\"]\n",
     "TOML parse error at line 1, column 20\n"
     "  |\n"
     "1 | attest.profiles = [\"x\"]\n"
     "  |                    ^^^\n"
     "invalid type: string \"x\", expected struct Profile\n"},
    {"role in capitals", "role = \"Mirror\"\n",
     "TOML parse error at line 1, column 8\n"
     "  |\n"
     "1 | role = \"Mirror\"\n"
     "  |        ^^^^^^^^\n"
     "unknown variant `Mirror`, expected `primary` or `mirror`\n"},
    {"role with a leading blank", "role = ' mirror'\n",
     "TOML parse error at line 1, column 8\n"
     "  |\n"
     "1 | role = ' mirror'\n"
     "  |        ^^^^^^^^^\n"
     "unknown variant ` mirror`, expected `primary` or `mirror`\n"},
    {"role as an integer", "role = 1\n",
     "TOML parse error at line 1, column 8\n"
     "  |\n"
     "1 | role = 1\n"
     "  |        ^\n"
     "wanted string or table\n"},
    {"role as an array", "role = [\"mirror\"]\n",
     "TOML parse error at line 1, column 8\n"
     "  |\n"
     "1 | role = [\"mirror\"]\n"
     "  |        ^^^^^^^^^^\n"
     "wanted string or table\n"},
    {"role as a table", "role = { mirror = {} }\n",
     "TOML parse error at line 1, column 8\n"
     "  |\n"
     "1 | role = { mirror = {} }\n"
     "  |        ^^^^^^^^^^^^^^^\n"
     "invalid type: map, expected `primary` or `mirror`\n"},
    {"profile without ns, though another is complete",
     "[[attest.profiles]]\nns = \"a\"\n\n[[attest.profiles]]  # second\nkinds = [\"k\"]\n",
     "TOML parse error at line 4, column 1\n"
     "  |\n"
     "4 | [[attest.profiles]]  # second\n"
     "  | ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
     "missing field `ns`\n"},
    {"empty profile", "[[attest.profiles]]\n",
     "TOML parse error at line 1, column 1\n"
     "  |\n"
     "1 | [[attest.profiles]]\n"
     "  | ^^^^^^^^^^^^^^^^^^^\n"
     "missing field `ns`\n"},
    {"inline profile without ns", "attest.profiles = [{ kinds = [] }]\n",
     "TOML parse error at line 1, column 20\n"
     "  |\n"
     "1 | attest.profiles = [{ kinds = [] }]\n"
     "  |                    ^^^^^^^^^^^^^^\n"
     "missing field `ns`\n"},
    {"table header written twice", "[p2p]\nenabled = true\n\n[p2p]\n",
     "TOML parse error at line 4, column 1\n"
     "  |\n"
     "4 | [p2p]\n"
     "  | ^\n"
     "invalid table header\n"
     "duplicate key `p2p` in document root\n"},
    {"sub-table header written twice", "[settle.env]\n[settle.env]\n",
     "TOML parse error at line 2, column 1\n"
     "  |\n"
     "2 | [settle.env]\n"
     "  | ^\n"
     "invalid table header\n"
     "duplicate key `env` in table `settle`\n"},
    {"key defined twice at the root", "world_id = \"a\"\nworld_id = \"b\"\n",
     "TOML parse error at line 2, column 1\n"
     "  |\n"
     "2 | world_id = \"b\"\n"
     "  | ^\n"
     "duplicate key `world_id` in document root\n"},
    {"key defined twice in a table", "[p2p]\nenabled = true\n  enabled = false\n",
     "TOML parse error at line 3, column 3\n"
     "  |\n"
     "3 |   enabled = false\n"
     "  |   ^\n"
     "duplicate key `enabled` in table `p2p`\n"},
    {"key defined twice in an inline table", "fees = { bps = 1, bps = 2 }\n",
     "TOML parse error at line 1, column 9\n"
     "  |\n"
     "1 | fees = { bps = 1, bps = 2 }\n"
     "  |         ^\n"
     "duplicate key `bps`\n"},
    {"dotted key into a value", "p2p = 1\np2p.enabled = true\n",
     "TOML parse error at line 2, column 1\n"
     "  |\n"
     "2 | p2p.enabled = true\n"
     "  | ^\n"
     "dotted key `p2p` attempted to extend non-table type (integer)\n"},
    {"header into a value", "p2p = \"x\"\n[p2p.sub]\n",
     "TOML parse error at line 2, column 1\n"
     "  |\n"
     "2 | [p2p.sub]\n"
     "  | ^\n"
     "invalid table header\n"
     "dotted key `p2p` attempted to extend non-table type (string)\n"},
    {"dotted key into a table header's table", "[a.b]\nc = 1\n[a]\nb.d = 1\n",
     "TOML parse error at line 4, column 1\n"
     "  |\n"
     "4 | b.d = 1\n"
     "  | ^\n"
     "duplicate key `b`\n"},
    {"integer beyond the signed range", "[settle]\nmax_pending = 9223372036854775808\n",
     "TOML parse error at line 2, column 34\n"
     "  |\n"
     "2 | max_pending = 9223372036854775808\n"
     "  |                                  ^\n"
     "Error while parsing decimal integer: '9223372036854775808' is not representable in 64 bits\n"},
    {"columns count characters", "p2p = { allowlist = [\"\xC3\xA9\xC3\xA9\", 2] }\n",
     "TOML parse error at line 1, column 28\n"
     "  |\n"
     "1 | p2p = { allowlist = [\"\xC3\xA9\xC3\xA9\", 2] }\n"
     "  |                            ^\n"
     "invalid type: integer `2`, expected a string\n"},
    {"carets stop at the end of the line", "allowed_intents = []\nworld_id = [\"a\",\n  7]\n",
     "TOML parse error at line 2, column 12\n"
     "  |\n"
     "2 | world_id = [\"a\",\n"
     "  |            ^^^^^\n"
     "invalid type: sequence, expected a string\n"},
    {"crlf line ends stay out of the report", "[settle]\r\nmax_pending = -5\r\n",
     "TOML parse error at line 2, column 15\n"
     "  |\n"
     "2 | max_pending = -5\n"
     "  |               ^^\n"
     "invalid value: integer `-5`, expected u64\n"},
    {"escapes in the found string", "[settle]\ntimeout_secs = \"a\\\"b\\\\c\\td\\u0001\xC3\xA9\"\n",
     "TOML parse error at line 2, column 16\n"
     "  |\n"
     "2 | timeout_secs = \"a\\\"b\\\\c\\td\\u0001\xC3\xA9\"\n"
     "  |                ^^^^^^^^^^^^^^^^^^^\n"
     "invalid type: string \"a\\\"b\\\\c\\td\\u{1}\xC3\xA9\", expected u64\n"},
    {"byte order mark counts as a character", "\xEF\xBB\xBFworld_id = 5\n",
     "TOML parse error at line 1, column 13\n"
     "  |\n"
     "1 | \xEF\xBB\xBFworld_id = 5\n"
     "  |             ^\n"
     "invalid type: integer `5`, expected a string\n"},
    {"quoted header key is named as written", "[\"fees\"]\n[ fees ]\n",
     "TOML parse error at line 2, column 1\n"
     "  |\n"
     "2 | [ fees ]\n"
     "  | ^\n"
     "invalid table header\n"
     "duplicate key `fees` in document root\n"},
    {"array of tables over a table", "[fees]\n[[fees]]\n",
     "TOML parse error at line 2, column 1\n"
     "  |\n"
     "2 | [[fees]]\n"
     "  | ^\n"
     "invalid table header\n"
     "duplicate key `fees` in document root\n"},
    {"wide gutter for line ten", "\n\n\n\n\n\n\n\n\nworld_id = false\n",
     "TOML parse error at line 10, column 12\n"
     "   |\n"
     "10 | world_id = false\n"
     "   |            ^^^^^\n"
     "invalid type: boolean `false`, expected a string\n"},
};

// EXPECT_EQ rather than ASSERT_EQ, so every mismatching document is reported in a single run
// rather than stopping at the first.
TEST(ConfigErrors, EachBadDocumentGivesItsExactReport) {
    for (const BadDoc& c : kBadDocs) {
        EXPECT_EQ(error_of(c.doc), c.report) << c.name;
    }
}

// Every value is placed at p2p.enabled, a boolean, so only the description of what was found
// changes from case to case.
TEST(ConfigErrors, WrongTypeOfEachValueKindIsNamed) {
    // Positions and carets are covered above; here only the message, for each kind of value found.
    struct Case {
        const char* value;
        // The description expected between "invalid type: " and the expected kind. It is null only
        // for 1e300, whose long expected text is built inside the loop.
        const char* found;
    };
    // Time, date and date-time values are all described as "map", not as a date kind. Negative
    // zero keeps its sign, and nan is shown as NaN.
    for (const Case& k :
         {Case{"'x'", "string \"x\""}, Case{"-3", "integer `-3`"}, Case{"1.5", "floating point `1.5`"},
          Case{"-0.0", "floating point `-0.0`"}, Case{"1e300", nullptr}, Case{"inf", "floating point `inf`"},
          Case{"-inf", "floating point `-inf`"}, Case{"nan", "floating point `NaN`"}, Case{"[]", "sequence"},
          Case{"{}", "map"}, Case{"07:32:00", "map"}, Case{"1979-05-27", "map"},
          Case{"1979-05-27T07:32:00Z", "map"}}) {
        const std::string report = error_of(std::string("p2p.enabled = ") + k.value + "\n");
        // 1e300 is expected written out in full, a 1 followed by 300 zeros and ".0", never in
        // exponent form. This matches how the table expects 64e0 to read as 64.0.
        const std::string last =
            k.found ? "invalid type: " + std::string(k.found) + ", expected a boolean\n"
                    : "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected a boolean\n";
        // Only the last line is compared; the full report is streamed on failure to show where it
        // went wrong.
        EXPECT_TRUE(report.ends_with(last)) << k.value << "\n" << report;
    }
}

TEST(ConfigErrors, FirstErrorInDocumentOrderIsReported) {
    // [settle] is named first (by its sub-table), so its error comes before the [p2p] one.
    const std::string report =
        error_of("[settle.env]\nA = \"x\"\n[p2p]\nenabled = 1\n[settle]\nprogram = 5\n");
    // program = 5 sits at column 11 of the sixth line, after p2p's bad value. It still wins
    // because the settle table was named first through its sub-table header.
    EXPECT_TRUE(report.starts_with("TOML parse error at line 6, column 11\n")) << report;

    // With [p2p] named first, the same two errors resolve the other way, to enabled = 1 at column
    // 11 of the second line.
    EXPECT_TRUE(error_of("[p2p]\nenabled = 1\n[settle]\nprogram = 5\n")
                    .starts_with("TOML parse error at line 2, column 11\n"));
    // The unrecognised key zeta does not give the first error here. world_id's integer, at column
    // 12 of the second line, is reported ahead of allowed_intents.
    EXPECT_TRUE(error_of("zeta = 1\nworld_id = 1\nallowed_intents = 1\n")
                    .starts_with("TOML parse error at line 2, column 12\n"));
}

// For malformed TOML the message comes from the parser, so only the header and the start of the
// framed line are pinned. Column 16 is the stray 2 after the closed string.
TEST(ConfigErrors, SyntaxErrorsUseTheParsersText) {
    const std::string report = error_of("world_id = \"x\" 2\n");
    EXPECT_TRUE(report.starts_with("TOML parse error at line 1, column 16\n  |\n1 | world_id = \"x\" 2\n  |"))
        << report;
    // find returning zero is a starts-with check. A line opening with = has no key, so the error
    // is placed at the first column.
    EXPECT_EQ(error_of("= 1\n").find("TOML parse error at line 1, column 1\n"), 0u);
}

// float_text gives the shortest decimal and always keeps a fractional part. It never uses exponent
// form, so 1e21 becomes 22 digits plus ".0" and 1.5e-7 becomes 0.00000015.
TEST(ConfigErrors, FloatsReadAsTheShortestDecimal) {
    EXPECT_EQ(float_text(64.0), "64.0");
    EXPECT_EQ(float_text(0.1), "0.1");
    EXPECT_EQ(float_text(1e21), "1000000000000000000000.0");
    EXPECT_EQ(float_text(1.5e-7), "0.00000015");
    EXPECT_EQ(float_text(-2.25), "-2.25");
    EXPECT_EQ(float_text(0.0), "0.0");
}

TEST(ConfigErrors, UnplacedReportNamesTheKeyPath) {
    // Errors with no position in the text are reported as the message line, then an "in" line
    // naming the key path joined with dots.
    EXPECT_EQ(toml_report_unplaced("missing field `ns`", {"attest", "profiles"}),
              "missing field `ns`\nin `attest.profiles`\n");
    // An empty key path drops the "in" line, leaving just the message and its newline.
    EXPECT_EQ(toml_report_unplaced("oops", {}), "oops\n");
}

TEST(ConfigErrors, ReportAtTheEndOfTheTextHasOneCaret) {
    const std::string doc = "a = 1";
    // TomlText is built over doc, which must outlive it here as the local string does.
    const TomlText text(doc);
    // The span {5, 5} is empty and lies just past the last of the five characters of "a = 1". The
    // column is therefore 6, and one caret is still drawn so the point is visible.
    EXPECT_EQ(toml_report(text, {5, 5}, "m"),
              "TOML parse error at line 1, column 6\n  |\n1 | a = 1\n  |      ^\nm\n");
}

}  // namespace
}  // namespace harlune
