// What an operator does to the files between two lives of the daemon (or while it runs) must not make it
// carry a line out twice, skip a new chain's lines, or answer a line twice with different answers: the
// game's results file removed, rotated, copy-truncated or given a byte that is not UTF-8, and the game's
// outbox replaced by a new chain (wholly new, or repeating the old one's first lines) while its results
// file stays. Each case is compared with a world that
// went through the same two lives without the action (see tests/test_util/crash_operator.hpp).

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/test_util/crash_operator.hpp"

namespace {

using harlune::test::OperatorAction;
using harlune::test::OperatorCase;

TEST(E2eCrashOperatorActions, ResultsFileAndOutboxChangesCarryNoLineOutTwice) {
    const harlune::test::Workload work = harlune::test::crash_workload(2);
    const harlune::test::SeededWorld seeded(HARLUNE_SIDECAR_BIN, work);
    ASSERT_TRUE(seeded.ok()) << seeded.error();

    const OperatorCase cases[] = {
        {"nothing done (the world compared with)", OperatorAction::None, false},
        {"results file removed after a clean stop", OperatorAction::RemoveResults, false},
        {"results file removed after a kill", OperatorAction::RemoveResults, true},
        {"results file rotated after a clean stop", OperatorAction::RotateResults, false},
        {"results file rotated after a kill", OperatorAction::RotateResults, true},
        {"results file copy-truncated after a clean stop", OperatorAction::CopyTruncateResults, false},
        {"results file copy-truncated after a kill", OperatorAction::CopyTruncateResults, true},
        {"a byte that is not UTF-8 in one answer, after a clean stop", OperatorAction::BadByteInResults,
         false},
        {"a byte that is not UTF-8 in one answer, after a kill", OperatorAction::BadByteInResults, true},
        {"outbox replaced by a new chain after a clean stop", OperatorAction::NewChainBetweenLives, false},
        {"outbox replaced by a new chain after a kill", OperatorAction::NewChainBetweenLives, true},
        {"outbox replaced by a new chain while the daemon runs", OperatorAction::NewChainWhileRunning, false},
        {"outbox replaced by a chain sharing the old one's start, after a clean stop",
         OperatorAction::SharedStartBetweenLives, false},
        {"outbox replaced by a chain sharing the old one's start, after a kill",
         OperatorAction::SharedStartBetweenLives, true},
        {"outbox replaced by a chain sharing the old one's start while the daemon runs",
         OperatorAction::SharedStartWhileRunning, false},
    };
    const std::size_t count = std::size(cases);
    std::vector<harlune::test::OperatorWorld> worlds(count);
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < count; ++i) {
        runs.emplace_back([&, i] {
            worlds[i] = harlune::test::run_operator_case(HARLUNE_SIDECAR_BIN, work, seeded.path(), cases[i]);
        });
    }
    for (std::thread& t : runs) t.join();

    for (std::size_t i = 0; i < count; ++i) {
        const std::vector<std::string> found =
            harlune::test::check_operator_case(work, cases[i], worlds[i], worlds[0]);
        std::string all;
        for (std::size_t k = 0; k < found.size() && k < 12; ++k) all += "\n  " + found[k];
        EXPECT_TRUE(found.empty()) << cases[i].what << ": " << found.size() << " violations:" << all;
    }
}

}  // namespace
