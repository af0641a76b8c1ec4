#pragma once
// The daemon's promise, checked on the files it leaves behind after any number of crashes and restarts:
// an ok answer means the request's whole effect is stored, an error answer means nothing of it is stored,
// and every outbox line has exactly one answer. Checked here:
//   - answers: each line of both outboxes has exactly one answer line, and every answer line reads;
//   - journal: it opens (every chain head checks), its seqs run 1, 2, 3, ..., every entry names an
//     outbox line by "src", "n" and that line's "hash", and each line has exactly the entries its answer
//     implies (none for an error or a query);
//   - balances: the sum of the journal's deltas per (class, owner, asset) equals the sum that the ok
//     answers imply, request by request;
//   - provenance: replaying the taint reports and deposits whose answers say they ran through the
//     admission gives each deposit's answer exactly, and the daily usage and the taint left in
//     provenance.json equal what that replay ends with; its taint log holds each report answered ok
//     exactly once.
// A second check compares each answer with the answer the run without a fault gave the same line.
// The checks read only files, so they run while no daemon is running.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/journal/journal.hpp"
#include "core/json/json_value.hpp"
#include "core/json/json_write.hpp"
#include "core/provenance/provenance.hpp"
#include "core/records/entry.hpp"
#include "tests/test_util/crash_workload.hpp"
#include "tests/test_util/files.hpp"
#include "tests/test_util/outbox_writer.hpp"

namespace harlune::test {

inline const char* kDepositRefusal = "deposit refused (taint or daily cap); return the items";

namespace crash_detail {

inline const char* kAssets[3] = {"minecraft:nether_star", "minecraft:netherite_scrap", "harlune:k"};

struct Answer {
    bool ok = false;
    JsonValue result;
    std::string error;
};

// Reads a results file: per line number, every answer given to it. Lines that do not read are reported.
inline std::map<std::uint64_t, std::vector<Answer>> read_answers(const std::filesystem::path& path,
                                                                 const char* label,
                                                                 std::vector<std::string>& violations) {
    std::map<std::uint64_t, std::vector<Answer>> out;
    const std::string text = read_file(path);
    if (!text.empty() && text.back() != '\n') {
        violations.push_back(std::string(label) + " results file ends in an unfinished line");
    }
    std::size_t index = 0;
    for (const std::string& line : file_lines(path)) {
        ++index;
        auto v = parse_json_value(line);
        const JsonValue* n = v ? v->find("n") : nullptr;
        const JsonValue* ok = v ? v->find("ok") : nullptr;
        if (!v || n == nullptr || !n->is_u64() || ok == nullptr || !ok->is_bool()) {
            violations.push_back(std::string(label) + " results line " + std::to_string(index) +
                                 " is no answer: " + line.substr(0, 120));
            continue;
        }
        Answer a;
        a.ok = ok->as_bool();
        if (const JsonValue* r = v->find("result")) a.result = *r;
        if (const JsonValue* e = v->find("error"); e != nullptr && e->is_string()) a.error = e->as_string();
        out[n->as_u64()].push_back(std::move(a));
    }
    return out;
}

inline std::uint64_t u64_of(const JsonValue& object, const char* key) {
    const JsonValue* v = object.is_object() ? object.find(key) : nullptr;
    return v != nullptr && v->is_u64() ? v->as_u64() : 0;
}

inline std::string text_of(const JsonValue& object, const char* key) {
    const JsonValue* v = object.is_object() ? object.find(key) : nullptr;
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// The decimal owner text of a player text (the workload's players fit in 64 bits).
inline std::string owner_of(const std::string& player) {
    return std::to_string(std::stoull(player, nullptr, 16));
}

inline std::string asset_of(const JsonValue& body, const char* key) {
    std::uint64_t code = u64_of(body, key);
    return code < 3 ? kAssets[code] : "?";
}

using BalanceKey = std::tuple<int, std::string, std::string>;  // class, owner, asset
using Balances = std::map<BalanceKey, __int128>;

struct Order {
    std::string owner;
    std::string give;
    std::string want;
    std::uint64_t milli = 0;
    std::uint64_t filled = 0;
    bool cancelled = false;
};

// One line with its outbox label and its (single) answer.
struct AnsweredLine {
    const char* src;
    const WorkLine* line;
    JsonValue body;
    const Answer* answer;
};

inline std::string where(const AnsweredLine& l) {
    return std::string(l.src) + " #" + std::to_string(l.line->n);
}

inline bool same_answer(const Answer& a, const Answer& b) {
    return a.ok == b.ok && a.error == b.error && a.result == b.result;
}

inline std::string answer_text(const Answer& a) {
    std::string text;
    if (a.ok) {
        text = "ok ";
        append_json(text, a.result);
    } else {
        text = "error \"" + a.error + "\"";
    }
    return text.size() > 240 ? text.substr(0, 240) + "..." : text;
}

}  // namespace crash_detail

// The answers of one run, per outbox: line number -> every answer given to it, in file order.
struct RunAnswers {
    std::map<std::uint64_t, std::vector<crash_detail::Answer>> game;
    std::map<std::uint64_t, std::vector<crash_detail::Answer>> web;
};

// Reads both results files; lines that do not read are left out (the rule check names them).
inline RunAnswers read_run_answers(const std::filesystem::path& data_dir) {
    std::vector<std::string> unread;
    return {crash_detail::read_answers(data_dir / "results.jsonl", "game", unread),
            crash_detail::read_answers(data_dir / "web-results.jsonl", "web", unread)};
}

// Checks the rule on the files of a world whose daemon has stopped; returns what breaks it.
inline std::vector<std::string> check_crash_rule(const std::filesystem::path& data_dir,
                                                 const Workload& work) {
    using namespace crash_detail;
    std::vector<std::string> violations;
    auto game_answers = read_answers(data_dir / "results.jsonl", "game", violations);
    auto web_answers = read_answers(data_dir / "web-results.jsonl", "web", violations);

    // Every line exactly one answer.
    std::vector<AnsweredLine> lines;
    auto collect = [&](const std::vector<WorkLine>& outbox,
                       std::map<std::uint64_t, std::vector<Answer>>& answers, const char* src) {
        for (const WorkLine& line : outbox) {
            auto it = answers.find(line.n);
            const std::size_t count = it == answers.end() ? 0 : it->second.size();
            auto body = parse_json_value(line.body);
            if (count != 1) {
                violations.push_back(std::string(src) + " #" + std::to_string(line.n) + " (" +
                                     (body ? text_of(*body, "type") : std::string()) + ") has " +
                                     std::to_string(count) + " answers");
            }
            lines.push_back(
                {src, &line, body ? *body : JsonValue(), count >= 1 ? &it->second.back() : nullptr});
        }
        for (auto& [n, list] : answers) {
            if (n == 0 || n > outbox.size()) {
                violations.push_back(std::string(src) + " results answer line " + std::to_string(n) +
                                     ", which the outbox does not have");
            }
        }
    };
    collect(work.game, game_answers, "outbox");
    collect(work.web, web_answers, "web outbox");

    // The journal: opens, seqs in order, every entry from a known line.
    std::map<std::pair<std::string, std::uint64_t>, int> journaled;
    Balances stored;
    {
        auto opened = journal_open(data_dir / "journal.jsonl");
        if (!opened) {
            violations.push_back("journal does not open: " + opened.error().message);
        } else {
            std::uint64_t expect_seq = 1;
            for (const Entry& e : opened->entries) {
                if (e.seq != expect_seq) {
                    violations.push_back("journal seq " + std::to_string(e.seq) + " where " +
                                         std::to_string(expect_seq) + " was due");
                    expect_seq = e.seq;
                }
                ++expect_seq;
                for (const Delta& d : e.deltas) {
                    // The workload's amounts fit in 64 bits; a larger one is itself a break.
                    long long amt = 0;
                    const auto [end, ec] = std::from_chars(d.amt.data(), d.amt.data() + d.amt.size(), amt);
                    if (ec != std::errc() || end != d.amt.data() + d.amt.size()) {
                        violations.push_back("journal seq " + std::to_string(e.seq) + " moves " + d.amt);
                    }
                    stored[{d.cls, d.owner, d.asset}] += amt;
                }
                const std::string src = e.meta ? text_of(*e.meta, "src") : "";
                const std::uint64_t n = e.meta ? u64_of(*e.meta, "n") : 0;
                const std::vector<WorkLine>* outbox = src == "outbox"       ? &work.game
                                                      : src == "web outbox" ? &work.web
                                                                            : nullptr;
                if (outbox == nullptr || n == 0 || n > outbox->size()) {
                    violations.push_back("journal seq " + std::to_string(e.seq) + " names no workload line");
                    continue;
                }
                if (text_of(*e.meta, "hash") != (*outbox)[n - 1].hash) {
                    violations.push_back("journal seq " + std::to_string(e.seq) + " names " + src + " #" +
                                         std::to_string(n) + " with another hash");
                }
                ++journaled[{src, n}];
            }
        }
    }

    // Replays the answers in line order: game lines first (they alone touch provenance and offers), then
    // web lines. Balances are sums, so the order between the outboxes does not change them; each
    // cancel's refund is taken at the end from the fills answered ok on its order.
    Balances implied;
    std::map<std::string, Order> orders;  // by order id text
    std::map<std::pair<std::string, int>, std::uint64_t> taint;
    std::map<std::pair<std::string, int>, std::uint64_t> used;
    auto add = [&](int cls, const std::string& owner, const std::string& asset, __int128 amt) {
        implied[{cls, owner, asset}] += amt;
    };
    for (const AnsweredLine& l : lines) {
        const std::string type = text_of(l.body, "type");
        int expect_entries = 0;
        if (l.answer == nullptr) {
            // Counted above; its entries, if any, show up as extra entries below.
        } else if (type == "deposit") {
            const std::string player = text_of(l.body, "player");
            const bool admitted_path = l.answer->ok || l.answer->error == kDepositRefusal;
            if (admitted_path) {
                // The admission as provenance makes it: taint first, then the daily cap.
                std::uint64_t admitted[2];
                for (int code = 0; code < 2; ++code) {
                    const std::uint64_t amount = u64_of(l.body, code == 0 ? "dia" : "nsc") * 1000;
                    std::uint64_t& t = taint[{owner_of(player), code}];
                    const std::uint64_t m = std::min(amount, t);
                    t -= m;
                    std::uint64_t& u = used[{owner_of(player), code}];
                    const std::uint64_t room = u >= kCrashCapMilli[code] ? 0 : kCrashCapMilli[code] - u;
                    admitted[code] = std::min(room, amount - m) / 1000 * 1000;
                    u += admitted[code];
                }
                const bool item = l.body.find("item") != nullptr && u64_of(l.body, "count") > 0;
                const bool refusal_due = !item && admitted[0] == 0 && admitted[1] == 0;
                if (refusal_due != !l.answer->ok) {
                    violations.push_back(where(l) + " answered " + (l.answer->ok ? "ok" : l.answer->error) +
                                         " where the earlier answers imply " +
                                         (refusal_due ? "a refusal" : "an admission"));
                } else if (l.answer->ok) {
                    const std::uint64_t got[2] = {u64_of(l.answer->result, "accepted_dia"),
                                                  u64_of(l.answer->result, "accepted_nsc")};
                    if (got[0] * 1000 != admitted[0] || got[1] * 1000 != admitted[1]) {
                        violations.push_back(where(l) + " accepted " + std::to_string(got[0]) + " dia, " +
                                             std::to_string(got[1]) +
                                             " nsc where the earlier answers imply " +
                                             std::to_string(admitted[0] / 1000) + " and " +
                                             std::to_string(admitted[1] / 1000));
                    }
                    for (int code = 0; code < 2; ++code) {
                        if (got[code] == 0) continue;
                        add(1, owner_of(player), kAssets[code], got[code] * 1000);
                        ++expect_entries;
                    }
                    if (item) {
                        add(1, owner_of(player), text_of(l.body, "item"), u64_of(l.body, "count") * 1000);
                        ++expect_entries;
                    }
                }
            }
        } else if (!l.answer->ok) {
            // An error stores nothing.
        } else if (type == "taint") {
            taint[{owner_of(text_of(l.body, "player")), static_cast<int>(u64_of(l.body, "asset"))}] +=
                u64_of(l.body, "milli");
        } else if (type == "redeem") {
            const std::string owner = owner_of(text_of(l.body, "player"));
            const std::pair<std::string, std::uint64_t> pairs[3] = {
                {kAssets[0], u64_of(l.body, "dia")},
                {kAssets[1], u64_of(l.body, "nsc")},
                {text_of(l.body, "item"), u64_of(l.body, "count")}};
            for (const auto& [asset, count] : pairs) {
                if (count == 0) continue;
                add(1, owner, asset, -static_cast<__int128>(count) * 1000);
                ++expect_entries;
            }
        } else if (type == "pay") {
            const std::string asset = asset_of(l.body, "asset");
            const __int128 milli = u64_of(l.body, "milli");
            add(1, owner_of(text_of(l.body, "from")), asset, -milli);
            add(1, owner_of(text_of(l.body, "to")), asset, milli);
            expect_entries = 1;
        } else if (type == "k_mint" || type == "k_burn") {
            const std::string owner = owner_of(text_of(l.body, "player"));
            const __int128 u = static_cast<__int128>(u64_of(l.body, "units")) * (type == "k_mint" ? 1 : -1);
            add(1, owner, kAssets[0], -u);
            add(4, "0", kAssets[0], u);
            add(1, owner, kAssets[2], u);
            expect_entries = 1;
        } else if (type == "offer") {
            const std::string id = std::to_string(u64_of(l.body, "order_id"));
            Order o{owner_of(text_of(l.body, "player")), asset_of(l.body, "give"), asset_of(l.body, "want"),
                    u64_of(l.body, "milli")};
            add(1, o.owner, o.give, -static_cast<__int128>(o.milli));
            add(2, id, o.give, o.milli);
            orders[id] = o;
            expect_entries = 1;
        } else if (type == "fill") {
            const std::string id = std::to_string(u64_of(l.body, "order_id"));
            auto it = orders.find(id);
            if (it == orders.end()) {
                violations.push_back(where(l) + " filled an order that no ok offer made");
                continue;
            }
            Order& o = it->second;
            const std::string taker = owner_of(text_of(l.body, "player"));
            const std::uint64_t filled = u64_of(l.answer->result, "filled_milli");
            const std::uint64_t paid = u64_of(l.answer->result, "paid_milli");
            add(2, id, o.give, -static_cast<__int128>(filled));
            add(1, taker, o.give, filled);
            add(1, taker, o.want, -static_cast<__int128>(paid));
            add(1, o.owner, o.want, paid);
            o.filled += filled;
            expect_entries = 1;
            if (o.want == kAssets[2]) {
                const std::uint64_t fee = std::min(paid, (paid * kCrashFeeBps + 9999) / 10000);
                if (fee > 0) {
                    add(1, o.owner, kAssets[2], -static_cast<__int128>(fee));
                    add(4, "1", kAssets[2], fee);
                    ++expect_entries;
                }
            }
        } else if (type == "cancel") {
            auto it = orders.find(std::to_string(u64_of(l.body, "order_id")));
            if (it == orders.end()) {
                violations.push_back(where(l) + " cancelled an order that no ok offer made");
                continue;
            }
            it->second.cancelled = true;
            expect_entries = 1;
        }
        const int got = journaled[{l.src, l.line->n}];
        if (got != expect_entries) {
            violations.push_back(where(l) + " (" + type + ", answered " +
                                 (l.answer == nullptr ? std::string("nothing")
                                  : l.answer->ok      ? std::string("ok")
                                                      : l.answer->error) +
                                 ") has " + std::to_string(got) +
                                 " journal entries where its answer implies " +
                                 std::to_string(expect_entries));
        }
    }
    for (const auto& [id, o] : orders) {
        if (!o.cancelled) continue;
        const __int128 left = static_cast<__int128>(o.milli) - o.filled;
        add(2, id, o.give, -left);
        add(1, o.owner, o.give, left);
    }
    for (auto& [key, amt] : stored) implied.try_emplace(key, 0);
    for (const auto& [key, amt] : implied) {
        const auto it = stored.find(key);
        const __int128 have = it == stored.end() ? 0 : it->second;
        if (have != amt) {
            const auto& [cls, owner, asset] = key;
            violations.push_back("balance " + std::to_string(cls) + ":" + owner + " " + asset + " is " +
                                 std::to_string(static_cast<long long>(have)) +
                                 " in the journal where the answers imply " +
                                 std::to_string(static_cast<long long>(amt)));
        }
    }

    // provenance.json against the replay: usage in the window (the whole test runs inside one day) and
    // the taint left.
    std::map<std::pair<std::string, int>, std::uint64_t> file_used;
    std::map<std::pair<std::string, int>, std::uint64_t> file_taint;
    const std::string prov_text = read_file(data_dir / "provenance.json");
    auto prov = parse_json_value(prov_text);
    if (!prov || !prov->is_object()) {
        violations.push_back("provenance.json does not read");
    } else {
        auto key_of = [](const JsonValue& row) -> std::optional<std::pair<std::string, int>> {
            if (!row.is_array() || row.as_array().size() < 3) return std::nullopt;
            const auto& a = row.as_array();
            if (!a[0].is_string() || !a[1].is_u64()) return std::nullopt;
            // The workload's player ids fit in 64 bits; others are no player of it.
            std::uint64_t id = 0;
            const std::string& hex = a[0].as_string();
            const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), id, 16);
            if (ec != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
            return std::pair{std::to_string(id), static_cast<int>(a[1].as_u64())};
        };
        if (const JsonValue* recent = prov->find("recent"); recent != nullptr && recent->is_array()) {
            for (const JsonValue& row : recent->as_array()) {
                auto key = key_of(row);
                if (!key || !row.as_array()[2].is_array()) continue;
                for (const JsonValue& pair : row.as_array()[2].as_array()) {
                    if (pair.is_array() && pair.as_array().size() == 2 && pair.as_array()[1].is_u64()) {
                        file_used[*key] += pair.as_array()[1].as_u64();
                    }
                }
            }
        }
        if (const JsonValue* t = prov->find("taint"); t != nullptr && t->is_array()) {
            for (const JsonValue& row : t->as_array()) {
                auto key = key_of(row);
                if (key && row.as_array()[2].is_u64()) file_taint[*key] = row.as_array()[2].as_u64();
            }
        }
    }
    auto compare = [&](const char* what, std::map<std::pair<std::string, int>, std::uint64_t> want,
                       const std::map<std::pair<std::string, int>, std::uint64_t>& have) {
        for (const auto& [key, v] : have) want.try_emplace(key, 0);
        for (const auto& [key, v] : want) {
            const auto it = have.find(key);
            const std::uint64_t got = it == have.end() ? 0 : it->second;
            if (got != v) {
                violations.push_back(std::string("provenance ") + what + " of " + key.first + " asset " +
                                     std::to_string(key.second) + " is " + std::to_string(got) +
                                     " where the answers imply " + std::to_string(v));
            }
        }
    };
    compare("daily usage", used, file_used);
    compare("taint", taint, file_taint);

    // The taint log: one record per report answered ok (the workload never repeats a report), however
    // often the daemon stopped between carrying a report out and answering it.
    using Report = std::tuple<std::string, std::uint64_t, std::uint64_t>;  // owner, asset, milli
    std::map<Report, int> reported;
    std::map<Report, int> logged;
    std::size_t log_size = 0;
    for (const AnsweredLine& l : lines) {
        if (l.answer == nullptr || !l.answer->ok || text_of(l.body, "type") != "taint") continue;
        ++reported[{owner_of(text_of(l.body, "player")), u64_of(l.body, "asset"), u64_of(l.body, "milli")}];
    }
    if (const JsonValue* log = prov ? prov->find("log") : nullptr; log != nullptr && log->is_array()) {
        log_size = log->as_array().size();
        for (const JsonValue& rec : log->as_array()) {
            const std::string player = text_of(rec, "player");
            if (player.empty() || player.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
                player.find_first_not_of('0') == std::string::npos ||
                player.size() - player.find_first_not_of('0') > 16) {
                violations.push_back("provenance taint log names no workload player: " + player);
                continue;
            }
            ++logged[{owner_of(player), u64_of(rec, "asset"), u64_of(rec, "milli")}];
        }
    }
    for (const auto& [report, count] : logged) reported.try_emplace(report, 0);
    for (const auto& [report, count] : reported) {
        const auto it = logged.find(report);
        const int have = it == logged.end() ? 0 : it->second;
        // A full log has dropped its oldest reports; none may still be there twice.
        const bool trimmed = log_size >= kTaintLogMax;
        if (have > count || (!trimmed && have != count)) {
            const auto& [owner, asset, milli] = report;
            violations.push_back("provenance taint log holds " + std::to_string(have) + " reports of " +
                                 owner + " asset " + std::to_string(asset) + " milli " +
                                 std::to_string(milli) + " where the answers imply " + std::to_string(count));
        }
    }
    return violations;
}

// Compares each answer with the answer of the run without a fault (same workload, same line); lines
// without exactly one answer in either run are left to the rule check. Nothing in a test run depends on
// the clock (the daily caps count over 24 hours, and every run of a test falls inside them), so no
// outcome is left out for it. A kill alone changes no answer. When the run failed calls (`failed_calls`),
// the line a failed write hit is answered with an error the run without a fault never gives ("journal
// write failed", a halt): the later lines of that outbox then see a world without that line's effect, so
// the comparison of that outbox ends there. The two outboxes do not share players, so the other one is
// still compared through.
inline std::vector<std::string> check_same_answers(const std::filesystem::path& data_dir,
                                                   const Workload& work, const RunAnswers& uncrashed,
                                                   bool failed_calls) {
    using namespace crash_detail;
    std::vector<std::string> violations;
    const RunAnswers got = read_run_answers(data_dir);
    std::set<std::string> refusals;  // every error text of the run without a fault
    for (const auto* answers : {&uncrashed.game, &uncrashed.web}) {
        for (const auto& [n, list] : *answers) {
            for (const Answer& a : list)
                if (!a.ok) refusals.insert(a.error);
        }
    }
    auto compare = [&](const std::vector<WorkLine>& outbox,
                       const std::map<std::uint64_t, std::vector<Answer>>& now,
                       const std::map<std::uint64_t, std::vector<Answer>>& then, const char* src) {
        for (const WorkLine& line : outbox) {
            const auto a = now.find(line.n);
            const auto b = then.find(line.n);
            if (a == now.end() || a->second.size() != 1 || b == then.end() || b->second.size() != 1) continue;
            if (same_answer(a->second.front(), b->second.front())) continue;
            if (failed_calls && !a->second.front().ok && refusals.count(a->second.front().error) == 0) break;
            auto body = parse_json_value(line.body);
            violations.push_back(std::string(src) + " #" + std::to_string(line.n) + " (" +
                                 (body ? text_of(*body, "type") : std::string()) + ") answered " +
                                 answer_text(a->second.front()) + " where the run without a fault answered " +
                                 answer_text(b->second.front()));
        }
    };
    compare(work.game, got.game, uncrashed.game, "outbox");
    compare(work.web, got.web, uncrashed.web, "web outbox");
    return violations;
}

}  // namespace harlune::test
