#pragma once
// A careless operator between two lives of the daemon, for the operator-action test: the daemon answers
// round 0 of the crash workload (both outboxes), then stops cleanly or is killed; the game's results file
// is removed, rotated, copy-truncated or given a byte that is not UTF-8, or the game's outbox is replaced
// by a new chain (between the lives, or while the daemon runs); the next life gets more lines. What must
// hold is checked against a world that went through the same lives without the action:
//   - no line at or below the last journaled line of its outbox is carried out again: the journal holds
//     each line's entries exactly as that world does (lines found by hash), so balances agree too;
//   - a new chain is told from the old one by hash: all its lines are carried out and answered;
//   - a line whose answer was lost may be answered again, with the same answer, when it stored something;
//     one that stored nothing is not answered again, and a warn line names it;
//   - no line gets an answer that differs from the other world's, and a line whose answer is still in the
//     file is not answered again.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/journal/journal.hpp"
#include "core/json/json_value.hpp"
#include "core/json/json_write.hpp"
#include "tests/test_util/crash_rule.hpp"
#include "tests/test_util/crash_run.hpp"
#include "tests/test_util/crash_workload.hpp"
#include "tests/test_util/files.hpp"
#include "tests/test_util/outbox_writer.hpp"
#include "tests/test_util/process.hpp"

namespace harlune::test {

enum class OperatorAction {
    None,
    RemoveResults,
    RotateResults,            // renamed away, a new empty one in its place
    CopyTruncateResults,      // copied away, then truncated to nothing in place
    BadByteInResults,         // one byte of one answer line no longer UTF-8
    NewChainBetweenLives,     // the writer starts again from line 1 with other lines
    NewChainWhileRunning,     // the same, as a new file renamed over the outbox
    SharedStartBetweenLives,  // a new chain that repeats the old one's first lines
    SharedStartWhileRunning,
};

struct OperatorCase {
    const char* what;
    OperatorAction action;
    bool killed;  // the first life ends with SIGKILL rather than Ctrl-C
};

namespace operator_detail {

using crash_detail::Answer;

// The game line whose answer gets the bad byte: a pay refused for want of K, which stored nothing.
inline constexpr std::uint64_t kBadByteLine = 24;

// Each answer line of `text` from byte `from` on: (line number, answer); lines that do not read are
// left out.
inline std::vector<std::pair<std::uint64_t, Answer>> answers_in(const std::string& text,
                                                                std::size_t from = 0) {
    std::vector<std::pair<std::uint64_t, Answer>> out;
    std::size_t start = std::min(from, text.size());
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        auto v = parse_json_value(std::string_view(text).substr(start, end - start));
        const JsonValue* n = v ? v->find("n") : nullptr;
        const JsonValue* ok = v ? v->find("ok") : nullptr;
        if (!v || n == nullptr || !n->is_u64() || ok == nullptr || !ok->is_bool()) continue;
        Answer a;
        a.ok = ok->as_bool();
        if (const JsonValue* r = v->find("result")) a.result = *r;
        if (const JsonValue* e = v->find("error"); e != nullptr && e->is_string()) a.error = e->as_string();
        out.emplace_back(n->as_u64(), std::move(a));
    }
    return out;
}

// Whether a log line names outbox line `n`: "#n" as a whole number, or a range "#a-#b" that holds it.
inline bool names_line(const std::string& line, std::uint64_t n) {
    auto number_at = [&](std::size_t at, std::size_t& end) {
        std::uint64_t v = 0;
        end = at;
        while (end < line.size() && line[end] >= '0' && line[end] <= '9') v = v * 10 + (line[end++] - '0');
        return v;
    };
    for (std::size_t at = line.find('#'); at != std::string::npos; at = line.find('#', at + 1)) {
        std::size_t end = 0;
        const std::uint64_t a = number_at(at + 1, end);
        if (end == at + 1) continue;
        std::uint64_t b = a;
        if (line.compare(end, 2, "-#") == 0) {
            std::size_t end_b = 0;
            const std::uint64_t v = number_at(end + 2, end_b);
            if (end_b != end + 2) b = v;
        }
        if (a <= n && n <= b) return true;
    }
    return false;
}

inline bool has_answer(const std::filesystem::path& results, std::size_t from, std::uint64_t n) {
    for (const auto& [k, a] : answers_in(read_file(results), from))
        if (k == n) return true;
    return false;
}

// Per line hash, the deltas of each of its journal entries, in file order; `ok` false when the journal
// does not open.
struct JournalLines {
    bool ok = false;
    std::string error;
    std::map<std::string, std::vector<std::vector<Delta>>> by_hash;
    std::map<std::pair<std::string, std::uint64_t>, std::vector<std::vector<Delta>>> by_line;  // src, n
};

inline JournalLines journal_lines(const std::filesystem::path& journal) {
    JournalLines out;
    auto opened = journal_open(journal);
    if (!opened) {
        out.error = opened.error().message;
        return out;
    }
    out.ok = true;
    for (const Entry& e : opened->entries) {
        const std::string hash = e.meta ? crash_detail::text_of(*e.meta, "hash") : "";
        out.by_hash[hash].push_back(e.deltas);
        if (e.meta) {
            out.by_line[{crash_detail::text_of(*e.meta, "src"), crash_detail::u64_of(*e.meta, "n")}]
                .push_back(e.deltas);
        }
    }
    return out;
}

// One line the world's outboxes held, with the line of the world without the action that it stands for.
struct TimelineLine {
    const char* src;
    WorkLine line;
    std::uint64_t reference_n;
    bool old = false;     // written in the first life
    bool current = true;  // in the outbox after the action
};

inline bool replaces_outbox(OperatorAction action) {
    return action == OperatorAction::NewChainBetweenLives || action == OperatorAction::NewChainWhileRunning ||
           action == OperatorAction::SharedStartBetweenLives ||
           action == OperatorAction::SharedStartWhileRunning;
}

inline bool shares_start(OperatorAction action) {
    return action == OperatorAction::SharedStartBetweenLives ||
           action == OperatorAction::SharedStartWhileRunning;
}

}  // namespace operator_detail

// The lines of the two lives, from crash_workload(2): the first life gets round 0 on both outboxes, and on
// the game's a tail of lines that store nothing (queries, a refused pay) after its last stored line; the
// second life gets round 1 and the probes. An outbox replaced gets, instead of the old chain going on,
// round 1's game lines and the game's probe as a new chain from line 1, or (sharing its start) as a chain
// that repeats the old one up to its last stored line and goes its own way from there, so that its new
// lines take the numbers of the old tail.
inline std::vector<operator_detail::TimelineLine> operator_timeline(const Workload& work,
                                                                    OperatorAction action) {
    using operator_detail::TimelineLine;
    const std::size_t game_old = work.bursts[1].first;
    const std::size_t web_old = work.bursts[1].second;
    const std::string a = crash_detail::player("a11ce", 0);
    const std::string d = crash_detail::player("d00d", 0);
    std::vector<std::string> bodies;  // the game's: round 0, the tail, then round 1 and the probe
    for (std::size_t i = 0; i < game_old; ++i) bodies.push_back(work.game[i].body);
    const std::size_t tail_at = bodies.size();
    bodies.push_back(R"({"type":"orders"})");
    bodies.push_back(R"({"type":"balance","player":")" + a + R"("})");
    bodies.push_back(R"({"type":"pay","from":")" + d + R"(","to":")" + a + R"(","asset":2,"milli":999999})");
    bodies.push_back(R"({"type":"balance","player":")" + d + R"("})");
    const std::size_t old_end = bodies.size();
    for (std::size_t i = game_old; i < work.game.size(); ++i) bodies.push_back(work.game[i].body);

    std::vector<TimelineLine> out;
    auto line = [](ChainWriter& chain, const std::string& body) {
        WorkLine l;
        l.text = chain.next(body);
        l.n = chain.n;
        l.hash = chain.last;
        l.body = body;
        return l;
    };
    ChainWriter old_chain;
    for (std::size_t i = 0; i < old_end; ++i) {
        const bool current = !operator_detail::replaces_outbox(action) ||
                             (operator_detail::shares_start(action) && i < tail_at);
        out.push_back({"outbox", line(old_chain, bodies[i]), i + 1, true, current});
    }
    ChainWriter new_chain;
    if (operator_detail::shares_start(action)) {
        for (std::size_t i = 0; i < tail_at; ++i) (void)new_chain.next(bodies[i]);
    }
    ChainWriter& chain = operator_detail::replaces_outbox(action) ? new_chain : old_chain;
    for (std::size_t i = old_end; i < bodies.size(); ++i)
        out.push_back({"outbox", line(chain, bodies[i]), i + 1, false, true});
    for (std::size_t i = 0; i < work.web.size(); ++i)
        out.push_back({"web outbox", work.web[i], work.web[i].n, i < web_old, true});
    return out;
}

// What one world left behind, for the check.
struct OperatorWorld {
    std::string game_results;  // the game's results file at the end
    std::string web_results;
    std::string game_old_text;        // the game's answers of the first life, as they stood before the action
    std::size_t game_fresh_from = 0;  // where the answers given after the action begin in game_results
    std::string second_life_log;      // standard output and error of the lives after the action
    operator_detail::JournalLines journal;
    std::string provenance;            // provenance.json at the end
    std::vector<std::string> trouble;  // a life that did not end as planned
};

// Runs the two lives with `action` in between (or during the first), from a copy of `seeded`.
inline OperatorWorld run_operator_case(const std::string& daemon, const Workload& work,
                                       const std::filesystem::path& seeded, const OperatorCase& c) {
    namespace fs = std::filesystem;
    using operator_detail::has_answer;
    OperatorWorld out;
    const bool new_chain = operator_detail::replaces_outbox(c.action);
    const std::vector<operator_detail::TimelineLine> timeline = operator_timeline(work, c.action);
    CrashRun run(daemon, "", work, seeded);
    const fs::path game_outbox = run.data() / "outbox.jsonl";
    const fs::path web_outbox = run.data() / "web-outbox.jsonl";
    const fs::path results = run.data() / "results.jsonl";
    const fs::path web_results = run.data() / "web-results.jsonl";
    // The text of the lines of `src` written in the first life (`old`) or after it, `skip` lines left out.
    auto text_of_lines = [&](const char* src, bool old, std::size_t skip) {
        std::string text;
        for (const auto& t : timeline) {
            if (std::string(t.src) != src || t.old != old) continue;
            if (skip > 0) {
                --skip;
                continue;
            }
            text.append(t.line.text).push_back('\n');
        }
        return text;
    };
    // The game outbox as the writer of a new chain leaves it.
    auto current_game_text = [&] {
        std::string text;
        for (const auto& t : timeline)
            if (std::string(t.src) == "outbox" && t.current) text.append(t.line.text).push_back('\n');
        return text;
    };
    auto last_n = [&](const char* src) {
        std::uint64_t n = 0;
        for (const auto& t : timeline)
            if (std::string(t.src) == src) n = t.line.n;
        return n;
    };
    auto wait_answer = [&](const fs::path& file, std::size_t from, std::uint64_t n, const char* what) {
        if (!wait_until([&] { return has_answer(file, from, n); }, std::chrono::seconds(15)))
            out.trouble.push_back(std::string(what) + " was not answered: " + run.err().substr(0, 300));
    };
    auto end_life = [&](bool kill) {
        if (kill) {
            run.kill();
        } else if (const int code = run.stop(); code != 0) {
            out.trouble.push_back("a life stopped with exit " + std::to_string(code));
        }
    };

    // First life: round 0 (the seed lines are answered already).
    OutboxWriter(game_outbox).append_raw(text_of_lines("outbox", true, work.seed));
    OutboxWriter(web_outbox).append_raw(text_of_lines("web outbox", true, 0));
    run.start(std::nullopt);
    wait_answer(results, 0, timeline[work.bursts[1].first + 3].line.n,
                "the game's last line of the first life");
    wait_answer(web_results, 0, work.web[work.bursts[1].second - 1].n, "the web's last line of round 0");
    out.game_old_text = read_file(results);

    auto new_chain_over_outbox = [&] {
        write_file(game_outbox.string() + ".new", current_game_text());
        fs::rename(game_outbox.string() + ".new", game_outbox);
    };
    if (c.action == OperatorAction::NewChainWhileRunning ||
        c.action == OperatorAction::SharedStartWhileRunning) {
        out.game_fresh_from = out.game_old_text.size();
        new_chain_over_outbox();
        wait_answer(results, out.game_fresh_from, last_n("outbox"), "the new chain's last line");
    }
    end_life(c.killed);

    switch (c.action) {
        case OperatorAction::None:
        case OperatorAction::NewChainWhileRunning:
        case OperatorAction::SharedStartWhileRunning:
            out.game_fresh_from = out.game_old_text.size();
            break;
        case OperatorAction::RemoveResults:
            fs::remove(results);
            break;
        case OperatorAction::RotateResults:
            fs::rename(results, results.string() + ".1");
            write_file(results, "");
            break;
        case OperatorAction::CopyTruncateResults:
            fs::copy_file(results, results.string() + ".1");
            fs::resize_file(results, 0);
            break;
        case OperatorAction::BadByteInResults: {
            std::string text = out.game_old_text;
            const std::string key = "\"n\":" + std::to_string(operator_detail::kBadByteLine) + ",";
            const std::size_t line = text.rfind('\n', text.find(key));
            const std::size_t at = text.find("\"error\":\"", line == std::string::npos ? 0 : line);
            if (at == std::string::npos) {
                out.trouble.push_back("the bad byte's answer line is not an error");
            } else {
                text[at + 9] = '\xff';
            }
            write_file(results, text);
            out.game_fresh_from = text.size();
            break;
        }
        case OperatorAction::NewChainBetweenLives:
        case OperatorAction::SharedStartBetweenLives:
            out.game_fresh_from = out.game_old_text.size();
            new_chain_over_outbox();
            break;
    }

    // Second life: the game's new lines, answered before the web's come, so that the web's round 1
    // players have their assets whichever outbox the daemon reads first.
    run.start(std::nullopt);
    if (!new_chain) OutboxWriter(game_outbox).append_raw(text_of_lines("outbox", false, 0));
    wait_answer(results, out.game_fresh_from, last_n("outbox"), "the game's last line");
    OutboxWriter(web_outbox).append_raw(text_of_lines("web outbox", false, 0));
    wait_answer(web_results, 0, last_n("web outbox"), "the web's last line");
    if (const int code = run.stop(); code != 0)
        out.trouble.push_back("the last life stopped with exit " + std::to_string(code));
    out.second_life_log = run.out() + run.err();
    out.game_results = read_file(results);
    out.web_results = read_file(web_results);
    out.journal = operator_detail::journal_lines(run.data() / "journal.jsonl");
    out.provenance = read_file(run.data() / "provenance.json");
    return out;
}

// Checks a world after `c` against the world without the action (`reference`, from run_operator_case
// with OperatorAction::None).
inline std::vector<std::string> check_operator_case(const Workload& work, const OperatorCase& c,
                                                    const OperatorWorld& world,
                                                    const OperatorWorld& reference) {
    using namespace operator_detail;
    std::vector<std::string> violations = world.trouble;
    if (!world.journal.ok) violations.push_back("journal does not open: " + world.journal.error);
    const std::vector<TimelineLine> timeline = operator_timeline(work, c.action);

    // The other world's answers and entries, by the line they stand for.
    std::map<std::pair<std::string, std::uint64_t>, std::vector<Answer>> ref_answers;
    for (auto& [n, a] : answers_in(reference.game_results)) ref_answers[{"outbox", n}].push_back(a);
    for (auto& [n, a] : answers_in(reference.web_results)) ref_answers[{"web outbox", n}].push_back(a);
    auto ref_entries = [&](const TimelineLine& t) {
        auto it = reference.journal.by_line.find({t.src, t.reference_n});
        return it == reference.journal.by_line.end() ? std::vector<std::vector<Delta>>() : it->second;
    };
    // The last line of each outbox with entries in the first life: nothing at or below it is carried out
    // again.
    std::map<std::string, std::uint64_t> floor;
    for (const TimelineLine& t : timeline) {
        if (t.old && !ref_entries(t).empty()) floor[t.src] = std::max(floor[t.src], t.line.n);
    }

    // Answers given in the first life (still in the file the daemon reads, or set aside by the action), and
    // those given after it.
    const bool lost_all = c.action == OperatorAction::RemoveResults ||
                          c.action == OperatorAction::RotateResults ||
                          c.action == OperatorAction::CopyTruncateResults;
    std::map<std::pair<std::string, std::uint64_t>, std::vector<Answer>> before;
    std::map<std::pair<std::string, std::uint64_t>, std::vector<Answer>> after;
    for (auto& [n, a] : answers_in(world.game_old_text)) before[{"outbox", n}].push_back(a);
    for (auto& [n, a] : answers_in(world.game_results, world.game_fresh_from))
        after[{"outbox", n}].push_back(a);
    for (auto& [n, a] : answers_in(world.web_results)) after[{"web outbox", n}].push_back(a);

    std::uint64_t first_silent = 0;  // the first line whose lost answer must not come again
    std::string first_silent_src;
    for (const TimelineLine& t : timeline) {
        const std::string where = std::string(t.src) + " #" + std::to_string(t.line.n);
        const auto ref = ref_answers.find({t.src, t.reference_n});
        if (ref == ref_answers.end() || ref->second.size() != 1) {
            violations.push_back(where + " has no single answer in the world without the action");
            continue;
        }
        const Answer& want = ref->second.front();
        const std::vector<std::vector<Delta>> want_entries = ref_entries(t);
        const bool game_old = t.old && std::string(t.src) == "outbox";
        // A taint report, and a deposit refused whole that absorbed taint, store in provenance alone: they
        // may be answered again from what is stored, so they need not stay silent.
        const std::string type = [&] {
            auto b = parse_json_value(t.line.body);
            return b ? crash_detail::text_of(*b, "type") : std::string();
        }();
        const bool stored_nothing = want_entries.empty() && type != "taint" && type != "deposit";
        // The answers after the action belong to the lines the outbox holds after it.
        const std::vector<Answer> none;
        const auto again_it = after.find({t.src, t.line.n});
        const std::vector<Answer>& again = !t.current || again_it == after.end() ? none : again_it->second;
        for (const Answer& a : again) {
            if (!crash_detail::same_answer(a, want)) {
                violations.push_back(where + " answered " + crash_detail::answer_text(a) +
                                     " where the world without the action answered " +
                                     crash_detail::answer_text(want));
            }
        }
        if (game_old) {
            const auto had = before.find({t.src, t.line.n});
            if (had == before.end() || had->second.size() != 1 ||
                !crash_detail::same_answer(had->second.front(), want))
                violations.push_back(
                    where + " was not answered as in the world without the action in the first life");
            const bool lost =
                lost_all || (c.action == OperatorAction::BadByteInResults && t.line.n == kBadByteLine);
            if (!t.current) {
                // The line is gone from the outbox; its number may be a new line's.
            } else if (!again.empty() && !lost) {
                violations.push_back(where +
                                     " was answered again though its answer is still in the results file");
            } else if (!again.empty() && stored_nothing && t.line.n <= floor[t.src]) {
                violations.push_back(where +
                                     " stored nothing and was carried out again after its answer was lost");
            }
            // A line whose answer is still in the file, if spoilt, is not lost for the operator's notice.
            if (lost_all && stored_nothing && t.line.n <= floor[t.src] && first_silent == 0) {
                first_silent = t.line.n;
                first_silent_src = t.src;
            }
        } else if (!t.old || std::string(t.src) == "web outbox") {
            if (again.size() != 1) {
                violations.push_back(where + " has " + std::to_string(again.size()) + " answers");
            }
        }
        // The journal: the line's entries exactly as in the world without the action.
        const auto got = world.journal.by_hash.find(t.line.hash);
        const std::size_t have = got == world.journal.by_hash.end() ? 0 : got->second.size();
        if (have != want_entries.size()) {
            violations.push_back(where + " has " + std::to_string(have) +
                                 " journal entries where the world without the action has " +
                                 std::to_string(want_entries.size()));
        } else if (have > 0 && got->second != want_entries) {
            violations.push_back(where + " moves other amounts than in the world without the action");
        }
    }
    // Every entry names a line of the timeline.
    for (const auto& [hash, entries] : world.journal.by_hash) {
        if (std::none_of(timeline.begin(), timeline.end(),
                         [&](const TimelineLine& t) { return t.line.hash == hash; }))
            violations.push_back(std::to_string(entries.size()) +
                                 " journal entries name a line no outbox held");
    }
    // Provenance: the same taint left and the same taint log (without the times) as the other world, so
    // no report or absorption was carried out twice.
    auto taint_of = [](const std::string& text, const char* key) {
        std::vector<std::string> rows;
        auto v = parse_json_value(text);
        const JsonValue* list = v ? v->find(key) : nullptr;
        if (list == nullptr || !list->is_array()) return rows;
        for (const JsonValue& row : list->as_array()) {
            std::string t;
            if (row.is_object()) {
                JsonValue copy = row;
                copy.set("ts", JsonValue(std::uint64_t{0}));
                append_json(t, copy);
            } else {
                append_json(t, row);
            }
            rows.push_back(std::move(t));
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    auto joined = [](const std::vector<std::string>& rows) {
        std::string text = "[";
        for (const std::string& r : rows) text += (text.size() > 1 ? "," : "") + r;
        return text + "]";
    };
    for (const char* key : {"taint", "log"}) {
        const std::vector<std::string> have = taint_of(world.provenance, key);
        const std::vector<std::string> want = taint_of(reference.provenance, key);
        if (have != want) {
            violations.push_back(std::string("provenance.json's ") + key + " is " + joined(have) +
                                 " where the world without the action has " + joined(want));
        }
    }
    // A lost answer that does not come again is named in a warn line, alone ("#N") or in a range
    // ("#A-#B").
    if (first_silent != 0) {
        bool named = false;
        for (std::size_t start = 0, end; (end = world.second_life_log.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string line = world.second_life_log.substr(start, end - start);
            if (line.rfind("[warn]", 0) == 0 && operator_detail::names_line(line, first_silent)) named = true;
        }
        if (!named)
            violations.push_back("no warn line names " + first_silent_src + " #" +
                                 std::to_string(first_silent) + ", whose lost answer is not given again");
    }
    return violations;
}

}  // namespace harlune::test
