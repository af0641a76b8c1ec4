// A restarted daemon answers nothing twice and carries nothing out twice: lines answered before the
// restart are skipped, and so is a line whose entries reached the journal but whose answer did not. And
// whatever the game does to its outbox, the journal stays one the next start can read.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/util/unicode_text.hpp"
#include "handler_world.hpp"

using harlune::test::ChainWriter;
using harlune::test::file_lines;
using harlune::test::HandlerWorld;
using harlune::test::read_file;
using harlune::test::write_file;

namespace {

const char* kDeposit = R"({"type":"deposit","player":"a11ce","dia":5})";
const char* kPay = R"({"type":"pay","from":"a11ce","to":"b0b","asset":0,"milli":2000})";
const char* kBalance = R"({"type":"balance","player":"a11ce"})";

const char* kDepositAnswer =
    R"({"n":1,"ok":true,"result":{"accepted_dia":5,"accepted_nsc":0,"return_dia":0,"return_nsc":0}})";

TEST(E2eHandlerRestart, AnsweredLinesAreNeitherAnsweredNorCarriedOutAgain) {
    HandlerWorld world;
    world.start();
    world.game.append({kDeposit, kPay, kBalance});
    world.wait_lines(world.results(), 3);
    EXPECT_EQ(world.stop(), 0);
    const std::size_t journaled = file_lines(world.journal()).size();
    ASSERT_EQ(journaled, 2u);

    world.start();
    world.game.append_one(kBalance);
    std::vector<std::string> answers = world.wait_lines(world.results(), 4);
    EXPECT_EQ(world.stop(), 0);
    EXPECT_EQ(answers, (std::vector<std::string>{
                           kDepositAnswer,
                           R"({"n":2,"ok":true,"result":{}})",
                           R"({"n":3,"ok":true,"result":{"dia_milli":3000,"kc_milli":0,"nsc_milli":0}})",
                           R"({"n":4,"ok":true,"result":{"dia_milli":3000,"kc_milli":0,"nsc_milli":0}})",
                       }));
    EXPECT_EQ(file_lines(world.journal()).size(), journaled);
}

// The daemon was killed after the pay's entry was synced to the journal and before its answer was written:
// the results file ends at line 1 while the journal holds line 2's entry.
TEST(E2eHandlerRestart, JournaledLineWithoutAnAnswerIsAnsweredFromTheJournalNotCarriedOutAgain) {
    HandlerWorld world;
    world.start();
    world.game.append({kDeposit, kPay});
    world.wait_lines(world.results(), 2);
    EXPECT_EQ(world.stop(), 0);
    world.cut_answers_to(1);
    ASSERT_EQ(file_lines(world.journal()).size(), 2u);

    world.start();
    world.game.append_one(kBalance);
    std::vector<std::string> answers = world.wait_lines(world.results(), 3);
    EXPECT_EQ(world.stop(), 0);
    // Line 2 gets the answer it had when it was carried out, and the pay happened once: 5000 - 2000.
    EXPECT_EQ(answers, (std::vector<std::string>{
                           kDepositAnswer,
                           R"({"n":2,"ok":true,"result":{}})",
                           R"({"n":3,"ok":true,"result":{"dia_milli":3000,"kc_milli":0,"nsc_milli":0}})",
                       }));
    EXPECT_EQ(file_lines(world.journal()).size(), 2u);
}

// The game archives its outbox and results after three lines and starts a new outbox at line 1. The new
// lines are other requests, so each of them is carried out and answered, line 1 included.
TEST(E2eHandlerRestart, RotatedOutboxIsCarriedOutFromItsFirstLine) {
    HandlerWorld world;
    world.start();
    world.game.append({kDeposit, kPay, kBalance});
    world.wait_lines(world.results(), 3);
    EXPECT_EQ(world.stop(), 0);
    std::filesystem::rename(world.game.path(), world.data() / "outbox-1.jsonl");
    std::filesystem::rename(world.results(), world.data() / "results-1.jsonl");
    world.game = harlune::test::OutboxWriter(world.game.path());

    world.start();
    world.game.append({kBalance, kPay, kBalance});
    std::vector<std::string> answers = world.wait_lines(world.results(), 3);
    EXPECT_EQ(world.stop(), 0);
    EXPECT_EQ(answers, (std::vector<std::string>{
                           R"({"n":1,"ok":true,"result":{"dia_milli":3000,"kc_milli":0,"nsc_milli":0}})",
                           R"({"n":2,"ok":true,"result":{}})",
                           R"({"n":3,"ok":true,"result":{"dia_milli":1000,"kc_milli":0,"nsc_milli":0}})",
                       }));
    EXPECT_EQ(file_lines(world.journal()).size(), 3u);
}

// The game moves its outbox aside while the daemon runs and starts a new one at line 1, keeping the results
// file: the new lines are noticed and carried out, though the old answers cover their numbers.
TEST(E2eHandlerRestart, OutboxReplacedWhileRunningIsCarriedOutFromItsFirstLine) {
    // Replaced in the run that carried the old lines out, and in a later run that has carried out nothing.
    for (bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "same run");
        HandlerWorld world;
        world.start();
        world.game.append({kDeposit, kPay});
        world.wait_lines(world.results(), 2);
        if (restarted) {
            EXPECT_EQ(world.stop(), 0);
            world.start();
        }
        std::filesystem::rename(world.game.path(), world.data() / "outbox-1.jsonl");
        world.game = harlune::test::OutboxWriter(world.game.path());
        world.game.append_one(kBalance);
        std::vector<std::string> answers = world.wait_lines(world.results(), 3);
        EXPECT_EQ(world.stop(), 0);
        EXPECT_EQ(answers.back(),
                  R"({"n":1,"ok":true,"result":{"dia_milli":3000,"kc_milli":0,"nsc_milli":0}})");
        EXPECT_EQ(file_lines(world.journal()).size(), 2u);
    }
}

// The outbox is put back from a copy that shares its first line with the one carried out, then differs;
// its results file belongs to the old one. The shared line is not carried out again (the deposit counts
// once), the lines after it are.
TEST(E2eHandlerRestart, OutboxSharingItsFirstLinesWithTheOldOneCarriesOutOnlyTheRest) {
    HandlerWorld world;
    world.start();
    world.game.append({kDeposit, kPay});
    world.wait_lines(world.results(), 2);
    EXPECT_EQ(world.stop(), 0);
    const std::string first = file_lines(world.game.path()).at(0);
    harlune::test::ChainWriter chain;
    ASSERT_EQ(chain.next(kDeposit), first);
    write_file(world.game.path(), first + "\n" + chain.next(kBalance) + "\n");

    world.start();
    std::vector<std::string> answers = world.wait_lines(world.results(), 3);
    EXPECT_EQ(world.stop(), 0);
    EXPECT_EQ(answers.back(), R"({"n":2,"ok":true,"result":{"dia_milli":3000,"kc_milli":0,"nsc_milli":0}})");
    EXPECT_EQ(file_lines(world.journal()).size(), 2u);
    EXPECT_NE(world.err().find("does not hold line #2 answered in"), std::string::npos) << world.err();
}

// The writer rewrites its outbox atomically: a copy of its first line, which the journal holds, then other
// lines than the ones answered before under the same numbers (a chain of its own after that line). Told
// by their hashes, the new lines are carried out, in the run that answered the old ones and after a
// restart alike; the shared line is not carried out again.
TEST(E2eHandlerRestart, OutboxRewrittenWithOtherLinesUnderAnsweredNumbersIsCarriedOut) {
    for (bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "same run");
        HandlerWorld world;
        world.start();
        world.game.append({kDeposit, kBalance, kBalance});
        world.wait_lines(world.results(), 3);
        if (restarted) {
            EXPECT_EQ(world.stop(), 0);
        }
        ChainWriter chain;
        std::string text = chain.next(kDeposit) + "\n";
        ASSERT_EQ(text, file_lines(world.game.path()).at(0) + "\n");
        for (const char* body : {kPay, kBalance, kPay, kBalance}) text += chain.next(body) + "\n";
        const std::filesystem::path tmp = world.data() / "outbox.jsonl.new";
        write_file(tmp, text);
        std::filesystem::rename(tmp, world.game.path());
        if (restarted) world.start();
        std::vector<std::string> answers = world.wait_lines(world.results(), 7);
        EXPECT_EQ(world.stop(), 0);
        EXPECT_EQ(std::vector<std::string>(answers.begin() + 3, answers.end()),
                  (std::vector<std::string>{
                      R"({"n":2,"ok":true,"result":{}})",
                      R"({"n":3,"ok":true,"result":{"dia_milli":3000,"kc_milli":0,"nsc_milli":0}})",
                      R"({"n":4,"ok":true,"result":{}})",
                      R"({"n":5,"ok":true,"result":{"dia_milli":1000,"kc_milli":0,"nsc_milli":0}})",
                  }));
        EXPECT_EQ(file_lines(world.journal()).size(), 3u);  // the deposit once, the two pays
    }
}

// The results file is rotated while the daemon is idle, and the daemon restarted: no line is carried out
// again, neither the deposit the journal holds nor the pay refused before it. With the answered file the
// restart knows both were answered; without it the deposit is answered again from the journal and the
// pay, which stored nothing, is left without a second answer and named in one warn line.
TEST(E2eHandlerRestart, RotatedResultsFileCarriesNothingOutAgain) {
    const char* overdraft = R"({"type":"pay","from":"a11ce","to":"b0b","asset":0,"milli":9000})";
    for (bool answered_file_lost : {false, true}) {
        SCOPED_TRACE(answered_file_lost ? "answered file lost too" : "answered file kept");
        HandlerWorld world;
        world.start();
        world.game.append({overdraft, kDeposit});
        world.wait_lines(world.results(), 2);
        EXPECT_EQ(world.stop(), 0);
        std::filesystem::rename(world.results(), world.data() / "results.jsonl.1");
        if (answered_file_lost) std::filesystem::remove(world.answered());

        world.start();
        world.game.append_one(kBalance);
        const std::string balance =
            R"({"n":3,"ok":true,"result":{"dia_milli":5000,"kc_milli":0,"nsc_milli":0}})";
        std::vector<std::string> answers = world.wait_lines(world.results(), answered_file_lost ? 2 : 1);
        EXPECT_EQ(world.stop(), 0);
        if (answered_file_lost) {
            EXPECT_EQ(
                answers,
                (std::vector<std::string>{
                    R"({"n":2,"ok":true,"result":{"accepted_dia":5,"accepted_nsc":0,"return_dia":0,"return_nsc":0}})",
                    balance}));
            EXPECT_NE(world.out().find("[warn] outbox 1 line (#1) at or below #2 were carried out before the "
                                       "last stop"),
                      std::string::npos)
                << world.out();
        } else {
            EXPECT_EQ(answers, std::vector<std::string>{balance});
        }
        EXPECT_EQ(file_lines(world.journal()).size(), 1u);
    }
}

// The outbox is away while the daemon starts (moved, a mount not there yet) and comes back later: the
// same file is not carried out again, and a new chain in its place is carried out from its first line.
TEST(E2eHandlerRestart, OutboxMissingAtStartIsCheckedWhenItAppears) {
    for (bool same_file : {true, false}) {
        SCOPED_TRACE(same_file ? "the same file comes back" : "a new chain appears");
        HandlerWorld world;
        world.start();
        world.game.append({kDeposit, kPay});
        world.wait_lines(world.results(), 2);
        EXPECT_EQ(world.stop(), 0);
        const std::filesystem::path away = world.data() / "outbox.away";
        std::filesystem::rename(world.game.path(), away);

        world.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // ticks without the file
        if (same_file) {
            std::filesystem::rename(away, world.game.path());
            world.game.append_one(kBalance);
        } else {
            world.game = harlune::test::OutboxWriter(world.game.path());
            world.game.append({kBalance});
        }
        std::vector<std::string> answers = world.wait_lines(world.results(), 3);
        EXPECT_EQ(world.stop(), 0);
        EXPECT_EQ(answers.size(), 3u);
        EXPECT_EQ(answers.back(),
                  std::string(R"({"n":)") + (same_file ? "3" : "1") +
                      R"(,"ok":true,"result":{"dia_milli":3000,"kc_milli":0,"nsc_milli":0}})");
        EXPECT_EQ(file_lines(world.journal()).size(), 2u);
    }
}

// Killed after a taint report's provenance save and before its answer: the provenance file holds the
// taint and the line it came from, the results file has no answer. The restart answers it without
// recording it again.
TEST(E2eHandlerRestart, TaintSavedWithoutAnAnswerIsAnsweredAndNotRecordedTwice) {
    const char* taint = R"({"type":"taint","player":"a11ce","asset":0,"milli":2000,"reason":"dupe"})";
    HandlerWorld world;
    world.start();
    world.game.append({kBalance, taint});
    world.wait_lines(world.results(), 2);
    EXPECT_EQ(world.stop(), 0);
    const std::string saved = read_file(world.provenance());
    ASSERT_NE(
        saved.find(R"(,"n":2,"src":"outbox"},"seq":0,"taint":[["000000000000000000000000000a11ce",0,2000]])"),
        std::string::npos)
        << saved;
    world.cut_answers_to(1);

    world.start();
    world.game.append_one(kDeposit);
    std::vector<std::string> answers = world.wait_lines(world.results(), 3);
    EXPECT_EQ(world.stop(), 0);
    EXPECT_EQ(answers[1], R"({"n":2,"ok":true,"result":{}})");
    // The taint absorbed 2 of the 5 items once, not 4.
    EXPECT_EQ(
        answers[2],
        R"({"n":3,"ok":true,"result":{"accepted_dia":3,"accepted_nsc":0,"return_dia":2,"return_nsc":0}})");
    EXPECT_EQ(answers.size(), 3u);
    const std::string after = read_file(world.provenance());
    EXPECT_EQ(after.find("dupe"), after.rfind("dupe")) << after;  // one taint record
}

// The results file cannot be written (its path is a directory for a while) when three taint reports come
// in, and the daemon is killed before their answers are written. Each report is a batch of its own, so the
// first one is stored and its answer waits, and the other two are not carried out while it waits. After
// the restart each report is answered once and recorded once.
TEST(E2eHandlerRestart, TaintReportsWhoseAnswersWaitedAreRecordedOnceAfterAKill) {
    HandlerWorld world;
    world.start();
    world.game.append_one(kBalance);
    world.wait_lines(world.results(), 1);
    std::filesystem::rename(world.results(), world.data() / "results.jsonl.1");
    std::filesystem::create_directory(world.results());
    std::vector<std::string> reports;
    for (int i = 0; i < 3; ++i) {
        reports.push_back(R"({"type":"taint","player":"a11ce","asset":0,"milli":1000,"reason":"r)" +
                          std::to_string(i) + R"("})");
    }
    world.game.append(reports);
    ASSERT_TRUE(harlune::test::wait_until([&] {
        return world.out().find("outbox results write failed") != std::string::npos;
    })) << world.out();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // ticks that must carry nothing out
    world.kill();
    const std::string saved = read_file(world.provenance());
    EXPECT_NE(saved.find("\"r0\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\"r1\""), std::string::npos) << saved;
    std::filesystem::remove(world.results());
    std::filesystem::rename(world.data() / "results.jsonl.1", world.results());

    world.start();
    std::vector<std::string> answers = world.wait_lines(world.results(), 4);
    EXPECT_EQ(world.stop(), 0);
    EXPECT_EQ(
        std::vector<std::string>(answers.begin() + 1, answers.end()),
        (std::vector<std::string>{R"({"n":2,"ok":true,"result":{}})", R"({"n":3,"ok":true,"result":{}})",
                                  R"({"n":4,"ok":true,"result":{}})"}));
    const std::string after = read_file(world.provenance());
    for (const char* r : {"\"r0\"", "\"r1\"", "\"r2\""}) {
        EXPECT_EQ(after.find(r), after.rfind(r)) << r << " in " << after;
        EXPECT_NE(after.find(r), std::string::npos) << r << " in " << after;
    }
    EXPECT_NE(after.find(R"(["000000000000000000000000000a11ce",0,3000])"), std::string::npos) << after;
}

// With the results file lost altogether, nothing carried out runs again: the answered file tells the
// lines were answered, and without it the journal keeps them from running again and they are answered
// again from what is stored.
TEST(E2eHandlerRestart, LostResultsFileDoesNotRepeatJournaledRequests) {
    for (bool answered_file_lost : {false, true}) {
        SCOPED_TRACE(answered_file_lost ? "answered file lost too" : "answered file kept");
        HandlerWorld world;
        world.start();
        world.game.append({kDeposit, kPay});
        world.wait_lines(world.results(), 2);
        EXPECT_EQ(world.stop(), 0);
        std::filesystem::remove(world.results());
        if (answered_file_lost) std::filesystem::remove(world.answered());

        world.start();
        world.game.append_one(kBalance);
        const std::string balance =
            R"({"n":3,"ok":true,"result":{"dia_milli":3000,"kc_milli":0,"nsc_milli":0}})";
        std::vector<std::string> answers = world.wait_lines(world.results(), answered_file_lost ? 3 : 1);
        EXPECT_EQ(world.stop(), 0);
        if (answered_file_lost) {
            EXPECT_EQ(answers, (std::vector<std::string>{kDepositAnswer, R"({"n":2,"ok":true,"result":{}})",
                                                         balance}));
        } else {
            EXPECT_EQ(answers, std::vector<std::string>{balance});
        }
        EXPECT_EQ(file_lines(world.journal()).size(), 2u);
    }
}

// The game rewrites a line in place in Latin-1 (its hash recomputed over those bytes) while the daemon
// has that line still ahead of it: here behind a run of lines that break the chain, dropped one per tick.
// The Latin-1 line is refused like any line that does not read; the same request written again in UTF-8
// is carried out; the journal stays UTF-8 and the next start reads it.
TEST(E2eHandlerRestart, LineRewrittenInLatin1IsNeverJournaledAndTheRestartSucceeds) {
    const std::string cafe_utf8 =
        R"({"type":"deposit","player":"a11ce","dia":0,"nsc":0,"item":"minecraft:caf)"
        "\xC3\xA9"
        R"(s","count":2})";
    const std::string cafe_latin1 =
        R"({"type":"deposit","player":"a11ce","dia":0,"nsc":0,"item":"minecraft:caf)"
        "\xE9"
        R"(s","count":2} )";
    ASSERT_EQ(cafe_utf8.size(), cafe_latin1.size());

    ChainWriter chain;
    std::string text = chain.next(kDeposit) + "\n";
    for (int i = 0; i < 8; ++i) text += "{\"n\":0}\n";  // each breaks the chain and costs a tick
    ChainWriter latin = chain;
    const std::size_t line2_at = text.size();
    const std::string line2 = chain.next(cafe_utf8) + "\n";
    const std::string line2_latin = latin.next(cafe_latin1) + "\n";
    text += line2;

    HandlerWorld world;
    world.start();
    world.game.append_raw(text);
    world.wait_lines(world.results(), 1);  // line 1 answered: the daemon has read the whole file
    {
        std::fstream f(world.game.path(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(line2_at));
        f.write(line2_latin.data(), static_cast<std::streamsize>(line2_latin.size()));
    }
    // The request written once more, in UTF-8, as line 2 of the chain the daemon accepted.
    ChainWriter resend;
    resend.next(kDeposit);
    world.game.append_raw(resend.next(cafe_utf8) + "\n");
    std::vector<std::string> answers = world.wait_lines(world.results(), 2);
    EXPECT_EQ(world.stop(), 0);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], kDepositAnswer);
    EXPECT_EQ(answers[1].substr(0, 16), R"({"n":2,"ok":true)");

    std::ifstream in(world.journal(), std::ios::binary);
    const std::string journal((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(harlune::text::is_valid_utf8(journal));
    EXPECT_NE(journal.find("caf\xC3\xA9s"), std::string::npos);

    world.start();
    world.game.append_raw(resend.next(kBalance) + "\n");
    answers = world.wait_lines(world.results(), 3);
    EXPECT_EQ(world.stop(), 0);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2].substr(0, 16), R"({"n":3,"ok":true)");
}

}  // namespace
