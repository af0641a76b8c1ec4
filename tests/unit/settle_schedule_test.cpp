/*
 * Tests next_daily, which turns an "HH:MM" UTC time of day into the next matching Unix second
 * after now, and prover_args, which fills the journal and through placeholders in the configured
 * prover arguments.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/settle/next_daily.hpp"
#include "core/settle/prover_args.hpp"

using harlune::next_daily;

namespace {

constexpr std::uint64_t kDay = 86400;
constexpr std::uint64_t kMidnight = 1'700'006'400;  // a UTC midnight (19675 days)
// Checked at compile time so that every table row can add hours and minutes to a midnight.
static_assert(kMidnight % kDay == 0);

struct DailyCase {
    std::uint64_t now;
    const char* text;
    std::optional<std::uint64_t> want;
};

}  // namespace

TEST(NextDaily, TableOfTimesAndTexts) {
    // A time equal to now moves to the next day, and blanks around each number and a leading plus
    // are accepted. Hours above 23, minutes above 59, a missing colon or number, extra fields, a
    // minus or a sign alone, a fraction, an overflowing number or empty text each give nullopt.
    const DailyCase cases[] = {
        {kMidnight, "04:00", kMidnight + 4 * 3600},
        {kMidnight + 4 * 3600, "04:00", kMidnight + kDay + 4 * 3600},  // equal to now: tomorrow
        {kMidnight + 4 * 3600 - 1, "04:00", kMidnight + 4 * 3600},
        {kMidnight + 4 * 3600 + 1, "04:00", kMidnight + kDay + 4 * 3600},
        {kMidnight, " 4 : 5 ", kMidnight + 4 * 3600 + 5 * 60},
        {kMidnight, "+4:+05", kMidnight + 4 * 3600 + 5 * 60},
        {kMidnight, "00:00", kMidnight + kDay},
        {kMidnight, "23:59", kMidnight + 23 * 3600 + 59 * 60},
        {0, "00:01", 60},
        {kMidnight, "24:00", std::nullopt},
        {kMidnight, "04:60", std::nullopt},
        {kMidnight, "0400", std::nullopt},
        {kMidnight, "04:00:00", std::nullopt},
        {kMidnight, "-1:00", std::nullopt},
        {kMidnight, "4:", std::nullopt},
        {kMidnight, ":5", std::nullopt},
        {kMidnight, "+:5", std::nullopt},
        {kMidnight, "4.0:5", std::nullopt},
        {kMidnight, "99999999999999999999:00", std::nullopt},
        {kMidnight, "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_daily(c.now, c.text), c.want) << "now " << c.now << " text '" << c.text << "'";
    }
}

TEST(NextDaily, NearTheTopOfTheClockGivesNoneInsteadOfWrapping) {
    // The next 00:00 after the largest value would not fit in 64 bits, so no time is returned.
    EXPECT_EQ(next_daily(UINT64_MAX, "00:00"), std::nullopt);
}

TEST(ProverArgs, DefaultsFillJournalAndThrough) {
    std::vector<std::string> configured = {"build/cli.js", "settle",    "--journal",
                                           "{journal}",    "--through", "{through}"};
    std::vector<std::string> want = {"build/cli.js",     "settle",    "--journal",
                                     "/d/journal.jsonl", "--through", "2100"};
    // {journal} becomes the journal path and {through} the number in decimal.
    EXPECT_EQ(harlune::prover_args(configured, "/d/journal.jsonl", 2100), want);
}

TEST(ProverArgs, PlaceholdersInsideTextAndRepeated) {
    std::vector<std::string> configured = {"a{journal}b{through}c", "{journal}|{journal}", "plain",
                                           "{JOURNAL}"};
    std::vector<std::string> want = {"aJb7c", "J|J", "plain", "{JOURNAL}"};
    // Every occurrence is replaced, also inside other text, and matching is case-sensitive, so
    // {JOURNAL} stays as it is.
    EXPECT_EQ(harlune::prover_args(configured, "J", 7), want);
}
