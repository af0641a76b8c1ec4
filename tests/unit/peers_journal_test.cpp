// The journal pull: request framing, reply splitting, applying a pulled batch, and the protocol between
// two real endpoints on 127.0.0.1 in one process.
#include "unit/peers_journal_fixture.hpp"

using namespace harlune;
using namespace harlune::mirror_test;
namespace asio = boost::asio;

// Fewer than eight bytes read as seq 0, even seven 0xff bytes, so a short request asks for the
// whole journal. From eight bytes on, only the first eight count, read little-endian. So
// le_bytes(5) followed by eight 0xff bytes reads as 5.
TEST(JournalRequest, TakesTheFirstEightBytesLittleEndianOrZero) {
    EXPECT_EQ(journal_request_from(""), 0u);
    EXPECT_EQ(journal_request_from(std::string(7, '\xff')), 0u);
    EXPECT_EQ(journal_request_from(le_bytes(0x0102030405060708)), 0x0102030405060708u);
    EXPECT_EQ(journal_request_from(le_bytes(5) + std::string(8, '\xff')), 5u);  // 16 bytes: the rest ignored
}

// Lines split at "\n", and only one "\r" just before it is dropped, so "a\r\r\n" keeps "a\r". A
// line that is all white space goes, and that includes the UTF-8 forms of U+00A0 and U+3000. Any
// other line is kept with its spaces. A last line without "\n" is kept too, as "b" shows.
TEST(SplitReplyLines, KeepsNonBlankLinesUntrimmedInOrder) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\n  \n\t\r\nb", {"a", "b"}},
        {" a \n", {" a "}},
        {"a\r\r\n", {"a\r"}},
        {"\xc2\xa0\n\xe3\x80\x80\nx", {"x"}},  // U+00A0 and U+3000 are white space too
        {"\n\n", {}},
    };
    // Streaming c.text names the failing case, since the table has no names of its own.
    for (const auto& c : cases) EXPECT_EQ(split_reply_lines(c.text), c.lines) << c.text;
}

// Each test gets a fresh temporary directory and a mirror engine on mirror.jsonl inside it. dir is
// declared before mirror, so it is built first and the path exists when engine_at uses it.
class MirrorBatchTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    EngineState mirror = engine_at(dir / "mirror.jsonl");
};

// Three lines of a primary's journal go to an empty mirror. Every one is applied, and the mirror's
// journal file ends up byte for byte the primary's. The time passed in, 1234, is the ts recorded
// on each recent entry.
TEST_F(MirrorBatchTest, AppliesJournalsAndRecordsEveryLineWithThePrimarysHeads) {
    auto lines = primary_lines(dir, 3);
    MirrorBatch batch = apply_pulled_lines(mirror, lines, 1234);
    EXPECT_EQ(batch.applied, 3u);
    EXPECT_FALSE(batch.stopped);
    EXPECT_EQ(mirror.ledger.seq, 3u);
    EXPECT_EQ(mirror.journal.seq, 3u);
    EXPECT_EQ(*journal_read_from(mirror.journal.path, 0), lines);  // the same bytes as the primary's
    ASSERT_EQ(mirror.recent_entries.size(), 3u);
    EXPECT_STREQ(mirror.recent_entries.back().kind, "deposit");
    EXPECT_EQ(mirror.recent_entries.back().seq, 3u);
    EXPECT_EQ(mirror.recent_entries.back().ts, 1234u);
    // The accepted and rejected counters stay at zero, so applying pulled lines does not count
    // toward them.
    EXPECT_EQ(mirror.accepted, 0u);
    EXPECT_EQ(mirror.rejected, 0u);
}

// The mirror first takes seq 1 and 2, then is handed all three lines. The two lines at or below
// its ledger seq 2 are passed over and not counted, so applied is 1 and the journal reaches seq 3.
TEST_F(MirrorBatchTest, LinesAtOrBelowTheLedgerSeqAreSkippedUncounted) {
    auto lines = primary_lines(dir, 3);
    ASSERT_EQ(apply_pulled_lines(mirror, {lines[0], lines[1]}, 1).applied, 2u);
    MirrorBatch batch = apply_pulled_lines(mirror, lines, 1);
    EXPECT_EQ(batch.applied, 1u);
    EXPECT_FALSE(batch.stopped);
    EXPECT_EQ(mirror.journal.seq, 3u);
}

// The expected reason is taken from the ledger itself. Applying the 1500 deposit to a separate
// Ledger set to seq 2 gives the same state the batch reaches after its first two lines. The two
// good deposits after the refused one are never reached.
TEST_F(MirrorBatchTest, ALineTheLedgerRefusesStopsTheBatchAfterTheOnesBefore) {
    auto lines = primary_lines(dir, 2);
    Entry part_item = test::deposit_record(3, 5, kDia, 1500);  // not a whole item
    Ledger probe = mirror.ledger;
    probe.seq = 2;
    std::string reason(reject_text(apply_entry(probe, part_item)));
    lines.push_back(line_of(part_item));
    lines.push_back(line_of(test::deposit_record(4, 5, kDia, 1000)));
    lines.push_back(line_of(test::deposit_record(5, 5, kDia, 1000)));

    // Two lines apply, and seq 3 is refused, which stops the batch. Both the ledger and the
    // journal stay at seq 2, and the stop text is "seq 3: " followed by the ledger's own reason.
    MirrorBatch batch = apply_pulled_lines(mirror, lines, 1);
    EXPECT_EQ(batch.applied, 2u);
    EXPECT_EQ(batch.stopped, "seq 3: " + reason);
    EXPECT_EQ(mirror.ledger.seq, 2u);
    EXPECT_EQ(mirror.journal.seq, 2u);
}

// Seq 3 on an empty ledger is a gap. Both a bare deposit line and the primary's own third line,
// which carries a head, stop with the ledger's reason and not a head mismatch. Each pass leaves
// the mirror at seq 0, so the second pass starts from the same state.
TEST_F(MirrorBatchTest, ASeqGapIsRefusedByTheLedger) {
    Entry gap = test::deposit_record(3, 5, kDia, 1000);
    Ledger probe = mirror.ledger;
    std::string reason(reject_text(apply_entry(probe, gap)));
    const std::string primary_third = primary_lines(dir, 3)[2];  // carries the primary's head
    for (const std::string& line : {line_of(gap), primary_third}) {
        MirrorBatch batch = apply_pulled_lines(mirror, {line}, 1);
        EXPECT_EQ(batch.applied, 0u);
        EXPECT_EQ(batch.stopped, "seq 3: " + reason) << line;
        EXPECT_EQ(mirror.journal.seq, 0u);
    }
}

// A broken line between the first and second stops the batch after one entry. Its text is exactly
// what entry_from_json says, with no "seq" prefix.
TEST_F(MirrorBatchTest, ALineThatIsNoEntryStopsWithTheReadersText) {
    auto lines = primary_lines(dir, 2);
    lines.insert(lines.begin() + 1, "{\"kind\":1,");
    MirrorBatch batch = apply_pulled_lines(mirror, lines, 1);
    EXPECT_EQ(batch.applied, 1u);
    EXPECT_EQ(batch.stopped, entry_from_json("{\"kind\":1,").error().text());
}

// The mirror already holds a seq 1 of its own with a different amount. The primary's seq 1 is
// skipped as at or below the ledger seq. The primary's seq 2 then carries a head that does not
// follow the mirror's chain, so the batch stops before the ledger sees the entry and both seqs
// stay at 1.
TEST_F(MirrorBatchTest, AHeadMismatchStopsTheBatchBeforeTheLedgerSeesTheEntry) {
    add_entry(mirror, test::deposit_record(1, 5, kDia, 7000));  // a history of its own
    auto lines = primary_lines(dir, 2);
    MirrorBatch batch = apply_pulled_lines(mirror, lines, 1);
    EXPECT_EQ(batch.applied, 0u);
    EXPECT_EQ(batch.stopped, "journal head mismatch at seq 2");
    EXPECT_EQ(mirror.ledger.seq, 1u);
    EXPECT_EQ(mirror.journal.seq, 1u);
    EXPECT_TRUE(mirror.recent_entries.empty());
}

// With the journal writer marked poisoned, no pulled line reaches the ledger and the fixed halted
// text comes back.
TEST_F(MirrorBatchTest, AHaltedJournalWriterTakesNothingIntoTheLedger) {
    mirror.journal.poisoned = true;
    MirrorBatch batch = apply_pulled_lines(mirror, primary_lines(dir, 2), 1);
    EXPECT_EQ(batch.applied, 0u);
    EXPECT_EQ(batch.stopped, "journal writer halted after an earlier write failure");
    EXPECT_EQ(mirror.ledger.seq, 0u);
}

// A reply that ends inside a request's unit (cut at the reply bound) leaves the whole unit for the next
// pull: the mirror's journal never holds part of one.
TEST_F(MirrorBatchTest, AUnitCutByTheReplysEndIsLeftWholeForTheNextPull) {
    // Units of 1, 3 and 2 lines make six lines in all. Handing over the first three gives the
    // single-line unit plus two lines of the three-line unit. Only the whole unit applies, so
    // applied is 1.
    auto lines = primary_units(dir, {1, 3, 2});
    MirrorBatch batch =
        apply_pulled_lines(mirror, std::vector<std::string>(lines.begin(), lines.begin() + 3), 1);
    EXPECT_EQ(batch.applied, 1u);
    EXPECT_FALSE(batch.stopped);
    EXPECT_EQ(mirror.ledger.seq, 1u);
    EXPECT_EQ(mirror.journal.seq, 1u);
    // Going on from the second line gives the three-line unit again plus the two-line unit, 3 + 2
    // = 5 applied. The mirror's journal then equals all six of the primary's lines.
    EXPECT_EQ(apply_pulled_lines(mirror, std::vector<std::string>(lines.begin() + 1, lines.end()), 1).applied,
              5u);
    EXPECT_EQ(*journal_read_from(mirror.journal.path, 0), lines);
}

// A write that fails is cut back with its chunk: neither the journal nor the ledger keeps any of it.
TEST_F(MirrorBatchTest, AFailedChunkWriteIsCutBackAndTakenBackWhole) {
    auto lines = primary_units(dir, {2, 1});
    // The mirror's journal is swapped for an in-memory file whose state the test keeps. This lets
    // the test make sync fail and then look at the bytes and the sync count.
    auto file = std::make_shared<test::MemFileState>();
    mirror.journal.file = std::make_unique<test::MemAppendFile>(file);
    file->fail_sync = true;
    MirrorBatch batch = apply_pulled_lines(mirror, lines, 1);
    EXPECT_EQ(batch.applied, 0u);
    // The failed sync's OS error text is the stop reason. Nothing of either unit stays in the
    // file, the ledger or the recent entries.
    EXPECT_EQ(batch.stopped, "Input/output error (os error 5)");
    EXPECT_EQ(mirror.ledger.seq, 0u);
    EXPECT_EQ(mirror.journal.seq, 0u);
    EXPECT_TRUE(file->bytes.empty());
    // The failed chunk is taken back rather than halting the mirror. The next batch on this same
    // mirror goes through.
    EXPECT_FALSE(mirror.halted);
    EXPECT_TRUE(mirror.recent_entries.empty());

    // Many entries go in chunks, one sync each.
    file->fail_sync = false;
    // There are 2·N+1 single-line units, where N is kMirrorBatchEntries, drawn from a separate
    // primary file. They go in chunks of N, N and 1, one sync each, so there are 3 syncs.
    std::vector<std::uint64_t> singles(2 * kMirrorBatchEntries + 1, 1);
    batch = apply_pulled_lines(mirror, primary_units(dir, singles, "long.jsonl"), 1);
    EXPECT_EQ(batch.applied, singles.size());
    EXPECT_EQ(file->syncs, 3);
}

TEST_F(MirrorBatchTest, AnEndingProcessStopsTheBatchBeforeTheNextEntry) {
    auto lines = primary_lines(dir, 3);
    ASSERT_EQ(apply_pulled_lines(mirror, {lines[0]}, 1).applied, 1u);
    // The stop flag is already set when the call starts, so the batch ends before its first new
    // entry. It is marked interrupted, with no stop reason, and seq 1 stays as it was.
    std::atomic<bool> stop{true};
    MirrorBatch batch = apply_pulled_lines(mirror, lines, 1, stop);
    EXPECT_TRUE(batch.interrupted);
    EXPECT_EQ(batch.applied, 0u);
    EXPECT_FALSE(batch.stopped);
    EXPECT_EQ(mirror.ledger.seq, 1u);
    EXPECT_EQ(mirror.journal.seq, 1u);
    // What was journaled before opens as it is.
    auto reopened = journal_open(mirror.journal.path);
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_EQ(reopened->entries.size(), 1u);
    EXPECT_EQ(reopened->journal.head, mirror.journal.head);
}

// The primary has three entries and allows the mirror's id. Asking from seq 2 returns seq 2 and 3,
// which is two lines. Asking from seq 4, past the head, is a success with no lines rather than an
// error.
TEST_F(JournalPullTest, AnAllowedPeerGetsTheStoredLinesFromItsSeq) {
    AppHandle primary = serve(3, {mirror_ep->id().to_text()});
    auto lines = fetch(2);
    ASSERT_TRUE(lines.has_value()) << lines.error().message;
    EXPECT_EQ(*lines, stored_lines(primary, 2));
    EXPECT_EQ(lines->size(), 2u);

    auto beyond = fetch(4);
    ASSERT_TRUE(beyond.has_value()) << beyond.error().message;
    EXPECT_TRUE(beyond->empty());
}

// The allow list is empty, but the third argument opens reading, so the mirror is served all the
// same.
TEST_F(JournalPullTest, OpenReadServesAnyPeer) {
    AppHandle primary = serve(2, {}, true);
    auto lines = fetch(0);
    ASSERT_TRUE(lines.has_value()) << lines.error().message;
    EXPECT_EQ(*lines, stored_lines(primary, 0));
}

// Neither listed id matches the mirror's, since one is its upper-case form and the other a freshly
// generated key. The primary closes the connection itself with code 1 and the reason "not
// allowed".
TEST_F(JournalPullTest, APeerNotAllowedIsClosedWithNotAllowed) {
    // Letter case counts: the upper-case form of the mirror's id allows nothing.
    AppHandle primary =
        serve(2, {upper(mirror_ep->id().to_text()), p2p::SecretKey::generate().public_id().to_text()});
    auto lines = fetch(1);
    ASSERT_FALSE(lines.has_value());
    ASSERT_TRUE(lines.error().close.has_value()) << lines.error().message;
    EXPECT_EQ(lines.error().close->by, p2p::CloseInfo::By::Peer);
    EXPECT_EQ(lines.error().close->code, 1u);
    EXPECT_EQ(lines.error().close->reason, "not allowed");
}

// raw_pull sends the given bytes as the whole request. An empty or seven-byte request reads as seq
// 0, so it gets all three lines. Sixteen bytes are read from their first eight, giving seq 3.
// Seventeen bytes get no reply at all.
TEST_F(JournalPullTest, RequestFramingShortAnswersAllLongUsesEightAndOverSixteenGetsNothing) {
    AppHandle primary = serve(3, {mirror_ep->id().to_text()});
    auto all = stored_lines(primary, 0);
    auto empty = raw_pull("");
    ASSERT_TRUE(empty.has_value()) << empty.error().message;
    EXPECT_EQ(*empty, all);
    auto seven = raw_pull(std::string(7, '\x03'));
    ASSERT_TRUE(seven.has_value()) << seven.error().message;
    EXPECT_EQ(*seven, all);
    auto sixteen = raw_pull(le_bytes(3) + std::string(8, '\x01'));
    ASSERT_TRUE(sixteen.has_value()) << sixteen.error().message;
    EXPECT_EQ(*sixteen, stored_lines(primary, 3));
    auto seventeen = raw_pull(le_bytes(1) + std::string(9, '\x01'));
    EXPECT_FALSE(seventeen.has_value());
}

// The mirror starts holding seq 1 and lists the primary's id as its peer. One pass pulls the two
// newer entries and logs a single info line. Only those two enter recent_entries, not the seq 1 it
// was made with.
TEST_F(JournalPullTest, AMirrorPassAppliesThePrimarysNewEntriesAndLogsOnce) {
    AppHandle primary = serve(3, {mirror_ep->id().to_text()});
    const std::string peer = server_ep->id().to_text();
    AppHandle mirror = make_state("mirror.jsonl", 1, {peer}, Role::Mirror);  // already holds seq 1

    run(mirror_sync_pass(mirror, *mirror_ep));
    {
        // The engine read is held only inside this block. It is released before stored_lines and
        // the next pass use the engine again.
        auto engine = mirror->engine.try_read();
        EXPECT_EQ((*engine)->ledger.seq, 3u);
        EXPECT_EQ((*engine)->journal.seq, 3u);
        EXPECT_EQ((*engine)->recent_entries.size(), 2u);
    }
    EXPECT_EQ(stored_lines(mirror, 0), stored_lines(primary, 0));
    EXPECT_EQ(logs(mirror),
              std::vector<std::string>{"info mirror: verified and applied 2 entries from " + peer});

    // A second pass finds nothing new, so its empty reply adds no log line.
    run(mirror_sync_pass(mirror, *mirror_ep));  // up to date: an empty reply, nothing logged
    EXPECT_EQ(logs(mirror).size(), 1u);
}

// There are three ways a pass can fail, each checked by its log. A primary with an empty allow
// list and closed reading refuses the mirror, which is a warn that holds "not allowed". A peer
// text that is no endpoint id warns at once. No peers at all logs nothing.
TEST_F(JournalPullTest, AMirrorPassThatCannotPullWarns) {
    AppHandle primary = serve(1, {});
    AppHandle refused = make_state("refused.jsonl", 0, {server_ep->id().to_text()}, Role::Mirror);
    run(mirror_sync_pass(refused, *mirror_ep));
    auto refused_logs = logs(refused);
    ASSERT_EQ(refused_logs.size(), 1u);
    EXPECT_EQ(refused_logs[0].rfind("warn mirror sync failed: ", 0), 0u) << refused_logs[0];
    EXPECT_NE(refused_logs[0].find("not allowed"), std::string::npos) << refused_logs[0];

    AppHandle bad_peer = make_state("bad.jsonl", 0, {"not an id"}, Role::Mirror);
    run(mirror_sync_pass(bad_peer, *mirror_ep));
    EXPECT_EQ(logs(bad_peer), std::vector<std::string>{"warn mirror sync failed: invalid endpoint id"});

    AppHandle alone = make_state("alone.jsonl", 0, {}, Role::Mirror);
    run(mirror_sync_pass(alone, *mirror_ep));
    EXPECT_TRUE(logs(alone).empty());
}

namespace {

// Primary and mirror find each other only through a per-host directory, as two nodes on one host do; a
// third node, allowed nothing, may talk gossip to the mirror.
class PlantedAddressTest : public JournalPullTest {
  protected:
    // This calls LoopbackFixture::SetUp rather than JournalPullTest's own, then makes the three
    // endpoints here. The stranger is introduced only to the mirror, so it can reach the mirror
    // but knows nothing of the primary.
    void SetUp() override {
        LoopbackFixture::SetUp();
        server_ep = make_endpoint(true);
        mirror_ep = make_endpoint(true);
        stranger_ep = make_endpoint();
        introduce(*stranger_ep, *mirror_ep);
    }

    void TearDown() override {
        // The gossip layers started by the test are closed before the base fixture's teardown
        // runs.
        for (auto& g : layers_) g.close();
        JournalPullTest::TearDown();
    }

    // The mirror's gossip layer, joined to its world's topic; the contents it delivers go to `heard`.
    void start_mirror_gossip(const AppHandle& mirror) {
        auto gossip = gossip::Gossip::start(io_.get_executor(), *mirror_ep);
        layers_.push_back(gossip);
        p2p::Router router(*mirror_ep);
        ASSERT_TRUE(router.accept(std::string(gossip::kGossipAlpn), gossip.handler()).has_value());
        router.spawn();
        auto sub = gossip.subscribe(world_topic(mirror->config.world_id), {});
        ASSERT_TRUE(sub.has_value());
        asio::co_spawn(io_, collect(std::move(sub->receiver), heard), asio::detached);
    }

    // The loop ends when next() yields no event. Only Received events are pushed, and their bytes
    // are copied into a string. The coroutine keeps its own copy of the mailbox pointer.
    static asio::awaitable<void> collect(gossip::GossipReceiver rx,
                                         std::shared_ptr<p2p::testing::Mailbox<std::string>> out) {
        for (;;) {
            auto ev = co_await rx.next();
            if (!ev) break;
            if (const auto* r = std::get_if<gossip::Received>(&*ev))
                out->push(std::string(r->content.begin(), r->content.end()));
        }
    }

    std::optional<p2p::Endpoint> stranger_ep;
    std::shared_ptr<p2p::testing::Mailbox<std::string>> heard =
        std::make_shared<p2p::testing::Mailbox<std::string>>();

  private:
    std::vector<gossip::Gossip> layers_;
};

}  // namespace

// The stranger plants a hint that gives the primary's id four dead addresses. Then the mirror must
// still pull from the primary through the address it already has.
TEST_F(PlantedAddressTest, HintsFromAStrangerDoNotCutTheMirrorOffItsPrimary) {
    const std::string peer = server_ep->id().to_text();
    AppHandle primary = serve(3, {mirror_ep->id().to_text()});
    AppHandle mirror = make_state("mirror.jsonl", 0, {peer}, Role::Mirror);
    start_mirror_gossip(mirror);
    const auto topic = world_topic(mirror->config.world_id);

    // Four addresses that swallow every packet: a dial there can only time out.
    std::vector<asio::ip::udp::socket> sinks;
    gossip::PeerHint planted{server_ep->id().bytes(), {}};
    for (int i = 0; i < 4; ++i) {
        // Port 0 lets the system pick a free port on 127.0.0.1. The socket is never read, so
        // anything sent to it gets no answer.
        sinks.emplace_back(io_, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        planted.addrs.push_back(p2p::address_text(sinks.back().local_endpoint()));
    }
    // A raw gossip link from the stranger to the mirror lets the test write frames as it chooses.
    // It joins the topic, hands over the planted neighbours, and sends a first message.
    auto link = run(gossip::testing::open_raw_link(*stranger_ep, mirror_ep->id()));
    ASSERT_TRUE(link.has_value()) << link.error().message;
    const auto& me = stranger_ep->id();
    ASSERT_TRUE(run(gossip::testing::write_frames(
                        *link, {gossip::JoinFrame{topic, {}}, gossip::NeighboursFrame{topic, {planted}},
                                gossip::testing::origin_message(topic, me, 1, "one")}))
                    .has_value());
    // Waiting for "one" to be delivered shows the frames before it were read by the mirror.
    EXPECT_EQ(heard->pop(), "one");
    // A frame of a later read: the hint's addresses are in the mirror's address book by now.
    ASSERT_TRUE(
        run(gossip::testing::write_frames(*link, {gossip::testing::origin_message(topic, me, 2, "two")}))
            .has_value());
    EXPECT_EQ(heard->pop(), "two");

    // Despite the hint, the pass applies all three entries from the peer and logs one info line.
    run(mirror_sync_pass(mirror, *mirror_ep));
    EXPECT_EQ(logs(mirror),
              std::vector<std::string>{"info mirror: verified and applied 3 entries from " + peer});
    EXPECT_EQ(stored_lines(mirror, 0), stored_lines(primary, 0));
}

TEST_F(JournalPullTest, TheReplyBytesAreTheStoredLinesWhateverTheWriteChunk) {
    JournalServeLimits limits;
    // With a write chunk of 100, each line is longer than a chunk, so the reply is made of many
    // small writes.
    limits.write_chunk = 100;  // a line is longer: every line is a write of its own
    AppHandle primary = serve_with(limits, 5, {mirror_ep->id().to_text()}, false);
    const std::vector<std::string> stored = stored_lines(primary, 2);
    // Lines the server skips, and a last line without meta and with "\r\n".
    const std::string sixth = line_of(test::deposit_record(6, 5, kDia, 6000));
    {
        // This adds a blank line, a line of spaces, a non-entry line and a sixth deposit ending in
        // "\r\n" straight to the primary's file, after stored was read.
        std::ofstream out(dir / "primary.jsonl", std::ios::app | std::ios::binary);
        out << "\n  \nnot an entry\n" << sixth << "\r\n";
    }
    // The expected reply is seq 2 to 5 and then the sixth, each ending in one "\n". The skipped
    // lines are absent and the "\r" is gone.
    std::string want;
    for (const auto& line : stored) want += line + "\n";
    want += sixth + "\n";

    // A held pull keeps its connection open after reading the reply, so the test closes it itself.
    HeldPull pull = held_pull(*mirror_ep, le_bytes(2));
    ASSERT_TRUE(pull.reply.has_value()) << pull.reply.error().message;
    EXPECT_EQ(*pull.reply, want);
    pull.connection->close(0, "done");
}

TEST_F(JournalPullTest, PullsPastTheBoundsReplaceTheirOwnStalledPullsOrAreRefusedWithAReason) {
    JournalServeLimits limits;
    // The test traces the meaning of the two numbers. Each peer keeps at most 2 pulls, since the
    // third of one id replaces its oldest. At most 3 pulls run for peers outside the allow list.
    limits.pulls = PullLimits{2, 3};
    AppHandle primary = serve_with(limits, 3, {mirror_ep->id().to_text()}, true);
    // Ids that may read only because reading is open; none closes its pulls, which then wait on it.
    p2p::Endpoint one = make_endpoint();
    p2p::Endpoint two = make_endpoint();
    p2p::Endpoint three = make_endpoint();
    for (auto* ep : {&one, &two, &three}) {
        introduce(*ep, *server_ep);
        introduce(*server_ep, *ep);
    }
    // The bytes one whole-journal reply should hold: every stored line followed by "\n".
    const std::string whole = [&] {
        std::string all;
        for (const auto& line : stored_lines(primary, 0)) all += line + "\n";
        return all;
    }();
    // This waits until the primary closes conn and checks it was closed by the peer with code 0
    // and the given reason.
    auto expect_closed = [&](p2p::Connection conn, const std::string& reason, const char* what) {
        p2p::CloseInfo info = run(conn.closed());
        EXPECT_EQ(info.by, p2p::CloseInfo::By::Peer) << what;
        EXPECT_EQ(info.code, 0u) << what;
        EXPECT_EQ(info.reason, reason) << what;
    };

    std::vector<HeldPull> held;
    // After three pulls from one, that id runs two pulls, and one pull from two brings the total
    // outside the allow list to 3.
    for (int i = 0; i < 3; ++i) {  // the third of one id takes the place of its oldest
        held.push_back(held_pull(one, le_bytes(0)));
        ASSERT_TRUE(held.back().reply.has_value()) << held.back().reply.error().message;
        EXPECT_EQ(*held.back().reply, whole);
    }
    expect_closed(*held[0].connection, "replaced by a newer pull of this peer", "oldest pull of one id");
    held.push_back(held_pull(two, le_bytes(0)));
    ASSERT_TRUE(held.back().reply.has_value()) << held.back().reply.error().message;

    // Three pulls outside the allow list run: a new id has no pull of its own to replace.
    HeldPull refused = held_pull(three, le_bytes(0));
    ASSERT_FALSE(refused.reply.has_value());
    ASSERT_TRUE(refused.reply.error().close.has_value()) << refused.reply.error().message;
    EXPECT_EQ(refused.reply.error().close->by, p2p::CloseInfo::By::Peer);
    EXPECT_EQ(refused.reply.error().close->code, 0u);
    EXPECT_EQ(refused.reply.error().close->reason,
              "busy: 3 pulls of peers outside the allow list in progress");

    // The mirror is on the allow list, so the 3 outsider pulls do not hold it back.
    for (int i = 0; i < 2; ++i) {  // the mirror's own bound is its own
        auto lines = fetch(0);
        ASSERT_TRUE(lines.has_value()) << lines.error().message;
        EXPECT_EQ(*lines, stored_lines(primary, 0));
    }
    for (auto& pull : held) pull.connection->close(0, "done");
}

// A mirror killed in the middle of its pulls leaves them waiting on the primary until the transport
// gives up; the same node restarted (a new endpoint with the same key) is served at its first pull.
TEST_F(JournalPullTest, AMirrorRestartedAfterItsPullsDiedIsServedAtItsFirstPull) {
    // A key of the test's own makes the dead endpoint and the restarted one the same id on the
    // allow list.
    const p2p::SecretKey key = p2p::SecretKey::generate();
    AppHandle primary = serve(3, {key.public_id().to_text()});
    p2p::Endpoint dead = make_endpoint(loopback_options(), key);
    introduce(dead, *server_ep);
    introduce(*server_ep, dead);
    std::vector<HeldPull> dying;
    for (int i = 0; i < 2; ++i) {
        dying.push_back(held_pull(dead, le_bytes(0)));
        ASSERT_TRUE(dying.back().reply.has_value()) << dying.back().reply.error().message;
    }

    // The dead endpoint's two pulls are still open on the primary when the restarted endpoint asks
    // from seq 1, and it still gets its lines.
    p2p::Endpoint restarted = make_endpoint(loopback_options(), key);
    introduce(restarted, *server_ep);
    introduce(*server_ep, restarted);
    auto lines = run(fetch_journal(restarted, server_ep->id().to_text(), 1));
    ASSERT_TRUE(lines.has_value()) << lines.error().message;
    EXPECT_EQ(*lines, stored_lines(primary, 1));
    for (auto& pull : dying) pull.connection->close(0, "done");
}

TEST_F(JournalPullTest, APullerThatStallsIsClosedAtTheDeadline) {
    JournalServeLimits limits;
    // Both deadlines are 50 ms, so neither stalled connection is held for long.
    limits.request_timeout = std::chrono::milliseconds(50);
    limits.close_timeout = std::chrono::milliseconds(50);
    serve_with(limits, 2, {mirror_ep->id().to_text()}, false);

    // One reads the whole reply and never closes; one never opens its stream.
    HeldPull silent = held_pull(*mirror_ep, le_bytes(0));
    ASSERT_TRUE(silent.reply.has_value()) << silent.reply.error().message;
    auto mute = run(mirror_ep->connect(server_ep->id(), std::string(kJournalAlpn)));
    ASSERT_TRUE(mute.has_value()) << mute.error().message;
    for (p2p::Connection conn : {*silent.connection, *mute}) {
        p2p::CloseInfo info = run(conn.closed());
        EXPECT_EQ(info.by, p2p::CloseInfo::By::Peer);
        EXPECT_EQ(info.code, 0u);
    }
}

namespace {

// Pulls in bounded pieces: replies cut at a bound, servers of today's build and of the build before,
// long journals, and pulls that stall on either side.
class BoundedPullTest : public JournalPullTest {
  protected:
    // Appends deposits `first` to `last` to the primary's journal file as a peer's lines without meta:
    // the server serves the file, and a mirror computes the heads itself.
    void append_lines(const AppHandle& primary, int first, int last) {
        auto engine = primary->engine.try_read();
        std::ofstream out((*engine)->journal.path, std::ios::app | std::ios::binary);
        for (int i = first; i <= last; ++i) out << line_of(test::deposit_record(i, 5, kDia, 1000)) << "\n";
    }

    // A server as the build before this one answers: the whole tail from the request's seq, however long.
    static asio::awaitable<p2p::Result<void>> serve_whole_tail(AppHandle state, p2p::Connection conn) {
        auto stream = co_await conn.accept_bi();
        if (!stream) co_return stream.error();
        auto request = co_await stream->read_to_end(kJournalRequestMax);
        if (!request) co_return request.error();
        std::filesystem::path path;
        {
            // The engine read is dropped at the end of this block, before the file is read.
            auto engine = co_await state->engine.read();
            path = engine->journal.path;
        }
        auto lines = journal_read_from(path, journal_request_from(*request));
        std::string reply;
        for (const auto& line : *lines) reply += line + "\n";
        auto wrote = co_await stream->write_all(std::string_view(reply));
        if (!wrote) co_return wrote.error();
        if (auto f = stream->finish(); !f) co_return f.error();
        (void)co_await conn.closed();
        co_return p2p::Result<void>{};
    }

    AppHandle serve_whole_tails(int count, std::vector<std::string> allowlist) {
        AppHandle state = make_state("primary.jsonl", count, std::move(allowlist), Role::Primary);
        p2p::Router router(*server_ep);
        // The lambda holds its own copy of the state handle for every connection it serves.
        auto handler = [state](p2p::Connection conn) { return serve_whole_tail(state, std::move(conn)); };
        EXPECT_TRUE(router.accept(std::string(kJournalAlpn), handler).has_value());
        router.spawn();
        return state;
    }

    // A primary that answers with 100 bytes and then only keeps the connection alive.
    void serve_stalling() {
        p2p::Router router(*server_ep);
        auto handler = [](p2p::Connection conn) -> asio::awaitable<p2p::Result<void>> {
            conn.set_keep_alive(20);
            auto stream = co_await conn.accept_bi();
            if (!stream) co_return stream.error();
            auto request = co_await stream->read_to_end(kJournalRequestMax);
            if (!request) co_return request.error();
            auto wrote = co_await stream->write_all(std::string(100, 'x'));
            if (!wrote) co_return wrote.error();
            (void)co_await conn.closed();
            co_return p2p::Result<void>{};
        };
        EXPECT_TRUE(router.accept(std::string(kJournalAlpn), handler).has_value());
        router.spawn();
    }

    // A primary of `count` deposits that sends at most `reply_max` bytes per reply to the mirror.
    AppHandle serve_bounded(int count, std::size_t reply_max) {
        JournalServeLimits limits;
        limits.reply_max = reply_max;
        return serve_with(limits, count, {mirror_ep->id().to_text()}, false);
    }

    // The pull's deadline is now plus the limits' pass_timeout, the same deadline a whole pass
    // gets.
    p2p::Result<PulledReply> pull(std::uint64_t from, MirrorSyncLimits limits) {
        return run(pull_journal(*mirror_ep, server_ep->id().to_text(), from, limits,
                                std::chrono::steady_clock::now() + limits.pass_timeout));
    }

    // One mirror pass with `limits` takes the primary's whole journal, in several pulls.
    void expect_one_pass_catches_up(const AppHandle& primary, MirrorSyncLimits limits) {
        const std::string peer = server_ep->id().to_text();
        AppHandle mirror = make_state("mirror.jsonl", 0, {peer}, Role::Mirror);
        run(mirror_sync_pass(mirror, *mirror_ep, limits));
        EXPECT_EQ(stored_lines(mirror, 0), stored_lines(primary, 0));
        std::size_t applied = 0;
        const auto lines = logs(mirror);
        for (const auto& line : lines) {
            const std::string head = "info mirror: verified and applied ";
            ASSERT_EQ(line.rfind(head, 0), 0u) << line;
            applied += std::stoul(line.substr(head.size()));
        }
        EXPECT_GT(lines.size(), 1u);
        EXPECT_EQ(applied, stored_lines(primary, 0).size());
    }
};

}  // namespace

TEST_F(BoundedPullTest, AReplyIsWholeLinesUpToTheBoundAndTheNextPullGoesOnFromThere) {
    // There are 12 deposits behind a 1000-byte reply bound on both sides, so no single reply holds
    // all of them.
    AppHandle primary = serve_bounded(12, 1000);
    MirrorSyncLimits taking;
    taking.reply_max = 1000;
    const std::vector<std::string> want = stored_lines(primary, 1);

    std::vector<std::string> got;
    int pulls = 0;
    // The cap of 20 pulls ends the loop even if reached_bound never clears.
    for (bool again = true; again && pulls < 20; ++pulls) {
        // After k lines are collected, the next pull asks from seq k + 1, because the wanted lines
        // start at seq 1.
        auto reply = pull(got.size() + 1, taking);
        ASSERT_TRUE(reply.has_value()) << reply.error().message;
        EXPECT_LE(reply->lines.bytes(), 1000u);
        EXPECT_FALSE(reply->lines.cut());  // the server kept within the bound itself
        for (const auto& line : reply->lines.to_strings()) got.push_back(line);
        // reached_bound set means the reply stopped at the bound and there may be more, so another
        // pull follows.
        again = reply->reached_bound;
    }
    EXPECT_EQ(got, want);
    EXPECT_GT(pulls, 2);
}

TEST_F(BoundedPullTest, AMirrorTakesATailOfManyRepliesInOnePass) {
    AppHandle primary = serve_bounded(12, 1000);
    MirrorSyncLimits taking;
    taking.reply_max = 1000;
    expect_one_pass_catches_up(primary, taking);
}

TEST_F(BoundedPullTest, AServerOfTheBuildBeforeThatSendsMoreThanTheBoundIsCutAndPulledAgain) {
    // The old server ignores the bound, so the mirror cuts its reply at 1000 bytes. cut() and
    // reached_bound are both set, and what is kept is a whole-line prefix of the tail.
    AppHandle primary = serve_whole_tails(12, {mirror_ep->id().to_text()});
    MirrorSyncLimits taking;
    taking.reply_max = 1000;
    auto reply = pull(1, taking);
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_TRUE(reply->lines.cut());
    EXPECT_TRUE(reply->reached_bound);
    const auto first = reply->lines.to_strings();
    const auto all = stored_lines(primary, 1);
    ASSERT_LT(first.size(), all.size());
    EXPECT_EQ(first, std::vector<std::string>(all.begin(), all.begin() + first.size()));

    expect_one_pass_catches_up(primary, taking);

    // A bound shorter than a line: nothing could ever be applied, and the pass says so.
    AppHandle starved = make_state("starved.jsonl", 0, {server_ep->id().to_text()}, Role::Mirror);
    // A 100-byte bound is shorter than any deposit line here, so no reply can ever yield a line
    // and the pass warns.
    taking.reply_max = 100;
    run(mirror_sync_pass(starved, *mirror_ep, taking));
    EXPECT_EQ(logs(starved), std::vector<std::string>{"warn mirror sync failed: journal reply holds no whole "
                                                      "line within the read limit of 100 bytes"});
}

TEST_F(BoundedPullTest, APullFromTheMiddleOfALargeJournalGetsExactlyItsLines) {
    JournalServeLimits limits;
    // Index spacing is 4096. The fetches test starts in the middle of the 3000-line journal, its
    // next-to-last line, its fourth line, and 3001, which is one past the end.
    limits.index_spacing = 4096;
    AppHandle primary = serve_with(limits, 3, {mirror_ep->id().to_text()}, false);
    append_lines(primary, 4, 3000);
    for (std::uint64_t from : {1717u, 2999u, 4u, 3001u}) {
        auto lines = fetch(from);
        ASSERT_TRUE(lines.has_value()) << lines.error().message;
        EXPECT_EQ(*lines, stored_lines(primary, from)) << from;
    }
    // Lines added after the first fetches are still found from the middle, at seq 3050.
    append_lines(primary, 3001, 3100);  // the index follows the journal as it grows
    auto grown = fetch(3050);
    ASSERT_TRUE(grown.has_value()) << grown.error().message;
    EXPECT_EQ(*grown, stored_lines(primary, 3050));
}

TEST_F(BoundedPullTest, AStalledPullerIsClosedByThePaceOrTheWholePullsDeadline) {
    struct Case {
        const char* what;
        PullPaceLimits pace;
        std::chrono::milliseconds pull_timeout;
        bool reads;
    };
    // In the pace case, the first number is a rate in bytes per second and the second the window
    // it is measured over, as the mirror's warn text spells out below. Here that is 64 << 20 =
    // 67,108,864 bytes/s over 50 ms. In the deadline case, a rate of 0 sets no pace and the pull's
    // 100 ms deadline does the closing.
    const Case cases[] = {
        // Never reads: the reply stops moving once the connection's buffers are full.
        {"pace", PullPaceLimits{64u << 20, std::chrono::milliseconds(50)}, std::chrono::minutes(10), false},
        // Reads all and never closes, with no pace to keep.
        {"deadline", PullPaceLimits{0, std::chrono::milliseconds(50)}, std::chrono::milliseconds(100), true},
    };
    AppHandle primary;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh server endpoint, introduced both ways, for its own primary.
        server_ep = make_endpoint();
        introduce(*mirror_ep, *server_ep);
        introduce(*server_ep, *mirror_ep);
        JournalServeLimits limits;
        // Setting the other three limits to a minute leaves only the pace or the pull deadline to
        // close the connection within the test.
        limits.request_timeout = limits.write_timeout = limits.close_timeout = std::chrono::minutes(1);
        limits.pace = c.pace;
        limits.pull_timeout = c.pull_timeout;
        // The previous case's journal file is removed before a new primary is made on the same
        // path.
        std::filesystem::remove(dir / "primary.jsonl");
        primary = serve_with(limits, 1, {mirror_ep->id().to_text()}, false);
        // 25 MiB: more than the buffers on the way can hold unread.
        append_lines(primary, 2, c.reads ? 10 : 250'000);

        p2p::Connection conn = [&] {
            if (c.reads) {
                HeldPull pull = held_pull(*mirror_ep, le_bytes(0));
                EXPECT_TRUE(pull.reply.has_value());
                return *pull.connection;
            }
            // This connects, sends a request for seq 0, finishes its send side, and hands back the
            // connection without ever reading the reply.
            auto opened = run(
                [](p2p::Endpoint ep, p2p::EndpointId id) -> asio::awaitable<p2p::Result<p2p::Connection>> {
                    auto conn = co_await ep.connect(id, std::string(kJournalAlpn));
                    if (!conn) co_return conn.error();
                    auto stream = co_await conn->open_bi();
                    if (!stream) co_return stream.error();
                    if (auto w = co_await stream->write_all(le_bytes(0)); !w) co_return w.error();
                    (void)stream->finish();
                    co_return *conn;  // the stream is never read
                }(*mirror_ep, server_ep->id()));
            EXPECT_TRUE(opened.has_value());
            return *opened;
        }();
        p2p::CloseInfo info = run(conn.closed());
        EXPECT_EQ(info.by, p2p::CloseInfo::By::Peer);
        EXPECT_EQ(info.code, 0u);
    }
}

TEST_F(BoundedPullTest, AStalledPrimaryEndsThePassWithAWarnAndTheNextPassComes) {
    serve_stalling();
    struct Case {
        const char* what;
        PullPaceLimits pace;
        std::chrono::milliseconds pass_timeout;
        std::string warn;
    };
    // Against a pace of 1024 bytes/s over 50 ms, the 100 bytes arrive and then nothing more. A
    // window then moves fewer than the 51 or so bytes needed (1024 × 0.05), so the pace warn
    // fires. With no pace, the 200 ms pass deadline ends it instead.
    const Case cases[] = {
        {"pace", PullPaceLimits{1024, std::chrono::milliseconds(50)}, std::chrono::minutes(1),
         "warn mirror sync failed: journal pull moved fewer than 1024 bytes/s over 50 ms"},
        {"deadline", PullPaceLimits{0, std::chrono::milliseconds(50)}, std::chrono::milliseconds(200),
         "warn mirror sync failed: journal pull passed the pass deadline of 200 ms"},
    };
    for (const auto& c : cases) {
        // Each case uses its own mirror file, named after the case.
        AppHandle mirror =
            make_state(std::string(c.what) + ".jsonl", 0, {server_ep->id().to_text()}, Role::Mirror);
        MirrorSyncLimits limits;
        limits.pace = c.pace;
        limits.pass_timeout = c.pass_timeout;
        // Two passes each log the same warn, so a failed pass does not keep the next pass from
        // running.
        run(mirror_sync_pass(mirror, *mirror_ep, limits));
        run(mirror_sync_pass(mirror, *mirror_ep, limits));
        EXPECT_EQ(logs(mirror), (std::vector<std::string>{c.warn, c.warn})) << c.what;
    }
}
