// The running daemon answers requests appended to its outboxes: every request type with its exact answer
// line, in line order, the web outbox's type filter, refusals and rejects, fills with their fee entry,
// daily caps, taint, and the journal entries that carry each request's line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records/entry.hpp"
#include "handler_world.hpp"

using harlune::test::file_lines;
using harlune::test::HandlerWorld;

namespace {

struct Exchange {
    const char* body;
    const char* answer;  // without "n", which is the line's position
};

// The answer line of line n: "n" is inserted where it sorts (after "error", before "ok").
std::string with_n(const char* answer, std::size_t n) {
    std::string a = answer;
    std::string member = "\"n\":" + std::to_string(n) + ",";
    std::size_t at = a.rfind("\"ok\":");
    return a.insert(at, member);
}

TEST(E2eHandler, EveryRequestIsAnsweredInLineOrder) {
    // Alice is a11ce (659918), Bob is b0b (2827).
    const Exchange game[] = {
        {R"({"type":"deposit","player":"a11ce","dia":10,"nsc":2})",
         R"({"ok":true,"result":{"accepted_dia":10,"accepted_nsc":2,"return_dia":0,"return_nsc":0}})"},
        // The second deposit of the day fills the cap of 14: 4 credited, 6 handed back; then nothing.
        {R"({"type":"deposit","player":"a11ce","dia":10})",
         R"({"ok":true,"result":{"accepted_dia":4,"accepted_nsc":0,"return_dia":6,"return_nsc":0}})"},
        {R"({"type":"deposit","player":"a11ce","dia":1})",
         R"({"error":"deposit refused (taint or daily cap); return the items","ok":false})"},
        {R"({"type":"deposit","player":"b0b","dia":5})",
         R"({"ok":true,"result":{"accepted_dia":5,"accepted_nsc":0,"return_dia":0,"return_nsc":0}})"},
        {R"({"type":"k_mint","player":"a11ce","units":4000})", R"({"ok":true,"result":{}})"},
        {R"({"type":"pay","from":"a11ce","to":"b0b","asset":2,"milli":1000})", R"({"ok":true,"result":{}})"},
        {R"({"type":"balance","player":"a11ce"})",
         R"({"ok":true,"result":{"dia_milli":10000,"kc_milli":3000,"nsc_milli":2000}})"},
        {R"({"type":"offer","player":"a11ce","give":0,"want":2,"price":2000,"milli":3000})",
         R"({"ok":true,"result":{}})"},
        // Bob affords 500 milli at 2000 per item; the maker pays a fee of ceil(1000 x 25 / 10000) = 3.
        {R"({"type":"fill","player":"b0b","order_id":1,"milli":1000})",
         R"({"ok":true,"result":{"filled_milli":500,"paid_milli":1000}})"},
        {R"({"type":"orders"})",
         R"({"ok":true,"result":[{"give":0,"id":"1","price":2000,"remaining_milli":2500,"want":2}]})"},
        {R"({"type":"cancel","player":"b0b","order_id":1})", R"({"error":"not your order","ok":false})"},
        {R"({"type":"cancel","player":"a11ce","order_id":1})", R"({"ok":true,"result":{}})"},
        {R"({"type":"orders"})", R"({"ok":true,"result":[]})"},
        {R"({"type":"k_burn","player":"a11ce","units":1000})", R"({"ok":true,"result":{}})"},
        {R"({"type":"redeem","player":"b0b","dia":1})", R"({"ok":true,"result":{}})"},
        {R"({"type":"attest","ns":"mc","kind":"block","subject":"0,64,0","value":"stone","tick":7})",
         R"({"ok":true,"result":{}})"},
        {R"({"type":"attest","ns":"mc","kind":"item","subject":"s","value":"v","tick":7})",
         R"({"error":"kind item not allowed in mc","ok":false})"},
        // Taint first absorbs deposits: 2500 milli take the 3 items (the 500 left is no whole item).
        {R"({"type":"taint","player":"b0b","asset":0,"milli":2500,"reason":"dupe"})",
         R"({"ok":true,"result":{}})"},
        {R"({"type":"deposit","player":"b0b","dia":3})",
         R"({"error":"deposit refused (taint or daily cap); return the items","ok":false})"},
        {R"({"type":"deposit","player":"b0b","dia":2})",
         R"({"ok":true,"result":{"accepted_dia":2,"accepted_nsc":0,"return_dia":0,"return_nsc":0}})"},
        {R"({"type":"redeem","player":"a11ce","dia":100})",
         R"j({"error":"balance out of range (overdraft or overflow)","ok":false})j"},
        {R"({"type":"pay"})", R"({"error":"bad intent: missing field `from`","ok":false})"},
        {R"({"type":"balance","player":"zz"})", R"({"error":"unknown player","ok":false})"},
    };
    const Exchange web[] = {
        {R"({"type":"deposit","player":"a11ce","dia":1})",
         R"({"error":"intent type deposit is not allowed by this profile","ok":false})"},
        {R"({"type":"balance","player":"b0b"})",
         R"({"ok":true,"result":{"dia_milli":6500,"kc_milli":0,"nsc_milli":0}})"},
        {R"(["balance","b0b"])", R"({"error":"intent has no type","ok":false})"},
    };

    HandlerWorld world;
    world.start();
    std::vector<std::string> bodies;
    for (const Exchange& e : game) bodies.emplace_back(e.body);
    world.game.append(bodies);
    std::vector<std::string> answers = world.wait_lines(world.results(), std::size(game));
    ASSERT_EQ(answers.size(), std::size(game));
    for (std::size_t i = 0; i < std::size(game); ++i) {
        EXPECT_EQ(answers[i], with_n(game[i].answer, i + 1)) << game[i].body;
    }

    bodies.clear();
    for (const Exchange& e : web) bodies.emplace_back(e.body);
    world.web.append(bodies);
    answers = world.wait_lines(world.web_results(), std::size(web));
    ASSERT_EQ(answers.size(), std::size(web));
    for (std::size_t i = 0; i < std::size(web); ++i)
        EXPECT_EQ(answers[i], with_n(web[i].answer, i + 1)) << web[i].body;

    EXPECT_EQ(world.wait_stdout(10),
              (std::vector<std::string>{
                  "[warn] outbox #3 rejected: deposit refused (taint or daily cap); return the items",
                  "[warn] outbox #11 rejected: not your order",
                  "[warn] outbox #17 rejected: kind item not allowed in mc",
                  "[info] taint +2.500 asset 0 for b0b (dupe)",
                  "[warn] outbox #19 rejected: deposit refused (taint or daily cap); return the items",
                  "[warn] outbox #21 rejected: balance out of range (overdraft or overflow)",
                  "[warn] outbox #22 rejected: bad intent: missing field `from`",
                  "[warn] outbox #23 rejected: unknown player",
                  "[warn] web outbox #1 rejected: intent type deposit is not allowed by this profile",
                  "[warn] web outbox #3 rejected: intent has no type",
              }));
    EXPECT_EQ(world.stop(), 0);

    // Every journaled entry names its line; the fill's fee follows it as a transfer to the fee treasury.
    std::vector<harlune::Entry> entries;
    for (const std::string& line : file_lines(world.journal())) {
        auto e = harlune::entry_from_json(line);
        ASSERT_TRUE(e.has_value()) << line;
        entries.push_back(std::move(e).value());
    }
    ASSERT_EQ(entries.size(), 14u);
    std::vector<std::uint64_t> lines;
    for (const harlune::Entry& e : entries) {
        EXPECT_EQ(e.meta->find("src")->as_string(), "outbox");
        lines.push_back(e.meta->find("n")->as_u64());
    }
    EXPECT_EQ(lines, (std::vector<std::uint64_t>{1, 1, 2, 4, 5, 6, 8, 9, 9, 12, 14, 15, 16, 20}));
    EXPECT_EQ(entries[8].kind, 3);
    EXPECT_EQ(entries[8].deltas,
              (std::vector<harlune::Delta>{{1, "659918", "harlune:k", "-3"}, {4, "1", "harlune:k", "3"}}));
}

}  // namespace
