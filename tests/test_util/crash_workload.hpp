#pragma once
// The mixed workload of the crash tests: per round, 36 game lines and 9 web lines in two bursts each, with
// deposits under the daily caps and taint (absorbed, partly capped, refused whole), deposits and redeems
// of two and three assets, pays (some refused for overdraft, then made possible by the next line), K mints
// and burns, offers, fills with and without a fee, cancels and queries. Every round has its own players
// and order ids, so rounds do not depend on each other and a soak can append one round per cycle. The web
// lines of a round touch only the web's own players and orders no game line names, and never ask for the
// whole order book: so a web line's answer does not depend on which game lines were carried out before it,
// and the answers of a run without a fault are the answers every run must give. The web's players are
// funded by the round's first game lines (`seed`), which a test can carry out before its first burst.
// The outbox lines are made here, with their chain hashes, so that the rule check can match journal
// entries to the exact line they name.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_util/outbox_lines.hpp"
#include "tests/test_util/world_toml.hpp"

namespace harlune::test {

// The world's configuration is kHandlerWorldToml: these are its caps and fee.
inline constexpr std::uint64_t kCrashFeeBps = 25;
inline constexpr std::uint64_t kCrashCapMilli[2] = {14000, 64000};

// One outbox line as written.
struct WorkLine {
    std::uint64_t n = 0;
    std::string body;
    std::string text;  // the whole line, without "\n"
    std::string hash;
};

// Both outboxes' lines, and where each burst ends (an index into the line lists, exclusive).
struct Workload {
    std::vector<WorkLine> game;
    std::vector<WorkLine> web;
    // bursts[i] = {game lines through, web lines through} after burst i; the last burst is the probe.
    std::vector<std::pair<std::size_t, std::size_t>> bursts;
    // The first game lines (part of the first burst): deposits that fund the web's players of round 0.
    std::size_t seed = 0;
};

namespace crash_detail {

// A player text of round r: the base's hex digits followed by r in four hex digits.
inline std::string player(const char* base, unsigned r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%04x", base, r);
    return buf;
}

inline std::string order(unsigned r, unsigned k) {
    return std::to_string(r * 3 + k);
}

inline void add(std::vector<WorkLine>& lines, ChainWriter& chain, std::string body) {
    WorkLine line;
    line.text = chain.next(body);
    line.n = chain.n;
    line.hash = chain.last;
    line.body = std::move(body);
    lines.push_back(std::move(line));
}

}  // namespace crash_detail

// The lines of `rounds` rounds; round r's bursts follow round r - 1's.
inline Workload crash_workload(unsigned rounds) {
    using crash_detail::add;
    Workload w;
    ChainWriter game_chain;
    ChainWriter web_chain;
    for (unsigned r = 0; r < rounds; ++r) {
        const std::string a = crash_detail::player("a11ce", r);
        const std::string b = crash_detail::player("b0b", r);
        const std::string c = crash_detail::player("c0c", r);
        const std::string d = crash_detail::player("d00d", r);
        const std::string e = crash_detail::player("e1f", r);
        const std::string o1 = crash_detail::order(r, 1);
        const std::string o2 = crash_detail::order(r, 2);
        const std::string o3 = crash_detail::order(r, 3);
        // The web's players, and an order id no game line offers.
        const std::string f = crash_detail::player("f00d", r);
        const std::string h = crash_detail::player("fade", r);
        const std::string wo = std::to_string(900000 + r);
        auto g = [&](std::string body) { add(w.game, game_chain, std::move(body)); };
        auto web = [&](std::string body) { add(w.web, web_chain, std::move(body)); };

        // The web's players get their assets first; no later game line touches them.
        g(R"({"type":"deposit","player":")" + f + R"(","dia":10,"nsc":5})");
        g(R"({"type":"deposit","player":")" + h + R"(","dia":4})");
        if (r == 0) w.seed = w.game.size();

        // Burst 1, game.
        g(R"({"type":"deposit","player":")" + a + R"(","dia":10,"nsc":2})");
        g(R"({"type":"deposit","player":")" + b +
          R"(","dia":5,"nsc":3,"item":"minecraft:diamond","count":4})");
        g(R"({"type":"taint","player":")" + c + R"(","asset":0,"milli":2500,"reason":"dupe"})");
        g(R"({"type":"deposit","player":")" + c + R"(","dia":5})");   // 2.5 absorbed: 2 accepted
        g(R"({"type":"deposit","player":")" + a + R"(","dia":10})");  // cap: 4 accepted, 6 back
        g(R"({"type":"deposit","player":")" + a + R"(","dia":1})");   // cap used up: refused
        g(R"({"type":"taint","player":")" + d + R"(","asset":0,"milli":10000,"reason":"dupe"})");
        g(R"({"type":"deposit","player":")" + d + R"(","dia":3})");  // refused, taint 10 -> 7
        g(R"({"type":"k_mint","player":")" + a + R"(","units":4000})");
        g(R"({"type":"pay","from":")" + a + R"(","to":")" + b + R"(","asset":2,"milli":1000})");
        g(R"({"type":"offer","player":")" + a +
          R"(","give":0,"want":2,"price":2000,"milli":3000,"order_id":)" + o1 + "}");
        g(R"({"type":"fill","player":")" + b + R"(","order_id":)" + o1 + R"(,"milli":1000})");  // fee 3
        g(R"({"type":"orders"})");
        g(R"({"type":"deposit","player":")" + b + R"(","dia":2})");
        g(R"({"type":"redeem","player":")" + b + R"(","dia":1,"nsc":1})");
        g(R"({"type":"offer","player":")" + b +
          R"(","give":1,"want":0,"price":1000,"milli":1000,"order_id":)" + o2 + "}");
        g(R"({"type":"pay","from":")" + b + R"(","to":")" + c + R"(","asset":0,"milli":500})");
        g(R"({"type":"k_mint","player":")" + c + R"(","units":1000})");
        g(R"({"type":"fill","player":")" + c + R"(","order_id":)" + o2 + R"(,"milli":500})");  // no fee
        g(R"({"type":"balance","player":")" + a + R"("})");
        g(R"({"type":"cancel","player":")" + a + R"(","order_id":)" + o1 + "}");
        g(R"({"type":"pay","from":")" + d + R"(","to":")" + e + R"(","asset":2,"milli":300})");  // d has no K
        g(R"({"type":"pay","from":")" + c + R"(","to":")" + d + R"(","asset":2,"milli":300})");
        g(R"({"type":"taint","player":")" + a + R"(","asset":1,"milli":1000,"reason":"dupe"})");
        g(R"({"type":"deposit","player":")" + a + R"(","nsc":3})");  // 1 absorbed
        g(R"({"type":"deposit","player":")" + e +
          R"(","dia":2,"nsc":1,"item":"minecraft:gold_ingot","count":1})");
        // Burst 1, web.
        web(R"({"type":"balance","player":")" + f + R"("})");
        web(R"({"type":"pay","from":")" + h + R"(","to":")" + f + R"(","asset":1,"milli":3000})");  // none
        web(R"({"type":"pay","from":")" + f + R"(","to":")" + h + R"(","asset":1,"milli":3000})");
        web(R"({"type":"k_mint","player":")" + f + R"(","units":1000})");
        web(R"({"type":"fill","player":")" + h + R"(","order_id":)" + wo + R"(,"milli":500})");  // no order
        w.bursts.emplace_back(w.game.size(), w.web.size());

        // Burst 2, game.
        g(R"({"type":"deposit","player":")" + c + R"(","dia":20})");  // 12 of 20 under the cap
        g(R"({"type":"offer","player":")" + c +
          R"(","give":0,"want":2,"price":1500,"milli":4000,"order_id":)" + o3 + "}");
        g(R"({"type":"fill","player":")" + a + R"(","order_id":)" + o3 + R"(,"milli":2000})");  // fee 8
        g(R"({"type":"cancel","player":")" + c + R"(","order_id":)" + o3 + "}");
        g(R"({"type":"redeem","player":")" + e +
          R"(","dia":1,"nsc":1,"item":"minecraft:gold_ingot","count":1})");
        g(R"({"type":"k_burn","player":")" + c + R"(","units":200})");
        g(R"({"type":"deposit","player":")" + b + R"(","nsc":70})");  // 61 of 70 under the cap
        g(R"({"type":"balance","player":")" + c + R"("})");
        g(R"({"type":"pay","from":")" + c + R"(","to":")" + d + R"(","asset":2,"milli":500})");
        g(R"({"type":"cancel","player":")" + b + R"(","order_id":)" + o2 + "}");
        // Burst 2, web.
        web(R"({"type":"pay","from":")" + f + R"(","to":")" + h + R"(","asset":0,"milli":2000})");
        web(R"({"type":"balance","player":")" + h + R"("})");
        web(R"({"type":"fill","player":")" + f + R"(","order_id":)" + wo + R"(,"milli":1000})");
        web(R"({"type":"pay","from":")" + h + R"(","to":")" + f + R"(","asset":2,"milli":5000})");  // no K
        w.bursts.emplace_back(w.game.size(), w.web.size());
    }
    // The probe: a query at the end of each outbox. Answered, it shows that the daemon has dealt with
    // every line before it. The web's asks for one of its own players, as its other lines do.
    add(w.game, game_chain, R"({"type":"orders"})");
    add(w.web, web_chain, R"({"type":"balance","player":")" + crash_detail::player("f00d", 0) + R"("})");
    w.bursts.emplace_back(w.game.size(), w.web.size());
    return w;
}

// A burst that fills whole batches on both outboxes: `game_lines` and `web_lines` lines (then the probe)
// of pays and balance queries among eight players of each outbox's own. The seed lines first give every
// player a day's cap of both assets.
inline Workload burst_workload(std::size_t game_lines, std::size_t web_lines) {
    Workload w;
    ChainWriter game_chain;
    ChainWriter web_chain;
    std::vector<std::string> game_players;
    std::vector<std::string> web_players;
    for (unsigned i = 0; i < 8; ++i) {
        game_players.push_back(crash_detail::player("9a3e", i));
        web_players.push_back(crash_detail::player("3eb", i));
    }
    for (const auto* players : {&game_players, &web_players}) {
        for (const std::string& p : *players) {
            crash_detail::add(w.game, game_chain,
                              R"({"type":"deposit","player":")" + p + R"(","dia":14,"nsc":64})");
        }
    }
    w.seed = w.game.size();
    // Most pays go round a ring of the players, a cycle of eight at one amount, so that balances stay
    // near where they started and the pays keep going through. Every eleventh line one player pays another
    // more than its start, and the next line pays it back: both go through or both are refused, depending
    // on what the ring has just brought the payer.
    auto lines = [](std::vector<WorkLine>& out, ChainWriter& chain, const std::vector<std::string>& players,
                    std::size_t count) {
        auto pay = [&](const std::string& from, const std::string& to, std::size_t asset, std::size_t milli) {
            crash_detail::add(out, chain,
                              R"({"type":"pay","from":")" + from + R"(","to":")" + to + R"(","asset":)" +
                                  std::to_string(asset) + R"(,"milli":)" + std::to_string(milli) + "}");
        };
        std::size_t ring = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (i % 11 == 10) {
                pay(players[i % 8], players[(i + 4) % 8], 0, 14500);
            } else if (i % 11 == 0 && i > 0) {
                pay(players[(i + 3) % 8], players[(i - 1) % 8], 0, 14500);
            } else if (i % 5 == 4) {
                crash_detail::add(out, chain, R"({"type":"balance","player":")" + players[i % 8] + R"("})");
            } else {
                pay(players[ring % 8], players[(ring + 1) % 8], ring / 8 % 2, 1000 + ring / 8 % 13 * 400);
                ++ring;
            }
        }
    };
    lines(w.game, game_chain, game_players, game_lines);
    lines(w.web, web_chain, web_players, web_lines);
    w.bursts.emplace_back(w.game.size(), w.web.size());
    crash_detail::add(w.game, game_chain, R"({"type":"orders"})");
    crash_detail::add(w.web, web_chain, R"({"type":"balance","player":")" + web_players[0] + R"("})");
    w.bursts.emplace_back(w.game.size(), w.web.size());
    return w;
}

// The text of lines [from, to), each followed by "\n".
inline std::string lines_text(const std::vector<WorkLine>& lines, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to && i < lines.size(); ++i) text.append(lines[i].text).push_back('\n');
    return text;
}

}  // namespace harlune::test
