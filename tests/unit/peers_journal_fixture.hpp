#pragma once
// What the journal pull tests share: engines with journals on disk, a primary's stored lines, and two real
// endpoints on 127.0.0.1 in one process (JournalPullTest).
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/request_meta.hpp"
#include "core/journal/apply_entry.hpp"
#include "core/journal/journal.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/p2p/gossip/gossip.hpp"
#include "core/p2p/settings.hpp"
#include "core/shell/app_state.hpp"
#include "core/shell/journal_server.hpp"
#include "core/shell/mirror_sync.hpp"
#include "core/shell/p2p_start.hpp"
#include "core/shell/peer_tasks.hpp"
#include "gossip_raw_link.hpp"
#include "p2p_fixture.hpp"
#include "test_util/temp_dir.hpp"
#include "unit/support/entries.hpp"
#include "unit/support/fake_journal_io.hpp"

namespace harlune::mirror_test {

namespace asio = boost::asio;

inline constexpr const char* kDia = "minecraft:nether_star";

inline std::string le_bytes(std::uint64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

// An engine with an open journal at `path` (empty when new), the ledger in step with it.
inline EngineState engine_at(const std::filesystem::path& path) {
    auto opened = journal_open(path);
    if (!opened) {
        ADD_FAILURE() << opened.error().message;
        std::abort();
    }
    EngineState engine;
    for (const auto& e : opened->entries) EXPECT_EQ(apply_entry(engine.ledger, e), kApplied);
    engine.journal = std::move(opened->journal);
    return engine;
}

inline void add_entry(EngineState& engine, const Entry& e) {
    ASSERT_EQ(apply_entry(engine.ledger, e), kApplied);
    ASSERT_TRUE(journal_append(engine.journal, e).has_value());
}

// The stored lines of a primary that journaled deposits of 1, 2, 3 ... items to player 5.
inline std::vector<std::string> primary_lines(const test::TempDir& dir, int count) {
    EngineState primary = engine_at(dir / "primary.jsonl");
    for (int i = 1; i <= count; ++i) add_entry(primary, test::deposit_record(i, 5, kDia, 1000 * i));
    return *journal_read_from(primary.journal.path, 0);
}

inline std::string line_of(const Entry& e) {
    // Without meta: the mirror computes the head itself.
    std::string out =
        "{\"kind\":" + std::to_string(e.kind) + ",\"seq\":" + std::to_string(e.seq) + ",\"deltas\":[";
    const Delta& d = e.deltas.at(0);
    out += "{\"cls\":" + std::to_string(d.cls) + ",\"owner\":\"" + d.owner + "\",\"asset\":\"" + d.asset +
           "\",\"amt\":\"" + d.amt + "\"}]}";
    return out;
}

// The stored lines of a primary whose requests journaled units of the given sizes (meta "more").
inline std::vector<std::string> primary_units(const test::TempDir& dir,
                                              const std::vector<std::uint64_t>& sizes,
                                              const char* name = "primary.jsonl") {
    EngineState primary = engine_at(dir / name);
    std::uint64_t seq = 0;
    for (std::size_t u = 0; u < sizes.size(); ++u) {
        for (std::uint64_t i = 0; i < sizes[u]; ++i) {
            Entry e = test::deposit_record(++seq, 5, kDia, 1000);
            e.meta = unit_meta(u + 1, "outbox", "h", 1, sizes[u] - 1 - i, "");
            add_entry(primary, e);
        }
    }
    return *journal_read_from(primary.journal.path, 0);
}

class JournalPullTest : public p2p::testing::LoopbackFixture {
  protected:
    void SetUp() override {
        LoopbackFixture::SetUp();
        server_ep = make_endpoint();
        mirror_ep = make_endpoint();
        introduce(*mirror_ep, *server_ep);
        introduce(*server_ep, *mirror_ep);
    }

    // A node whose journal holds `count` deposits, pulling from / serving to the ids in `allowlist`.
    AppHandle make_state(const std::string& journal_name, int count, std::vector<std::string> allowlist,
                         Role role, bool open_read = false) {
        Config config;
        config.role = role;
        config.data_dir = dir.path();
        config.p2p.enabled = true;
        config.p2p.allowlist = std::move(allowlist);
        config.p2p.open_read = open_read;
        EngineState engine = engine_at(dir / journal_name);
        for (int i = 1; i <= count; ++i) add_entry(engine, test::deposit_record(i, 5, kDia, 1000 * i));
        return std::make_shared<AppState>(std::move(config), std::move(engine),
                                          EventChannel::make(kEventCapacity));
    }

    // A primary that serves its `count` deposits to the peers in `allowlist`.
    AppHandle serve(int count, std::vector<std::string> allowlist, bool open_read = false) {
        AppHandle state = make_state("primary.jsonl", count, std::move(allowlist), Role::Primary, open_read);
        p2p::Router router(*server_ep);
        EXPECT_TRUE(router.accept(std::string(kJournalAlpn), journal_proto(state)).has_value());
        router.spawn();
        return state;
    }

    // The same with limits of the test's choosing.
    AppHandle serve_with(const JournalServeLimits& limits, int count, std::vector<std::string> allowlist,
                         bool open_read) {
        AppHandle state = make_state("primary.jsonl", count, std::move(allowlist), Role::Primary, open_read);
        p2p::Router router(*server_ep);
        EXPECT_TRUE(router.accept(std::string(kJournalAlpn), journal_proto(state, limits)).has_value());
        router.spawn();
        return state;
    }

    std::vector<std::string> stored_lines(const AppHandle& state, std::uint64_t from) {
        auto engine = state->engine.try_read();
        return *journal_read_from((*engine)->journal.path, from);
    }

    p2p::Result<std::vector<std::string>> fetch(std::uint64_t from) {
        return run(fetch_journal(*mirror_ep, server_ep->id().to_text(), from));
    }

    // A pull by `from` with a request of any bytes that leaves its connection open: the reply's bytes
    // or the error, and the connection.
    struct HeldPull {
        p2p::Result<std::string> reply;
        std::optional<p2p::Connection> connection;
    };
    HeldPull held_pull(const p2p::Endpoint& from, std::string request) {
        return run([](p2p::Endpoint ep, p2p::EndpointId id, std::string req) -> asio::awaitable<HeldPull> {
            auto conn = co_await ep.connect(id, std::string(kJournalAlpn));
            if (!conn) co_return HeldPull{conn.error(), std::nullopt};
            auto stream = co_await conn->open_bi();
            if (!stream) co_return HeldPull{stream.error(), conn.value()};
            auto wrote = co_await stream->write_all(std::string_view(req));
            if (!wrote) co_return HeldPull{wrote.error(), conn.value()};
            (void)stream->finish();
            auto reply =
                co_await stream->read_to_end(1 << 20);  // not inside the braces: g++ 12 frees it twice
            co_return HeldPull{std::move(reply), conn.value()};
        }(from, server_ep->id(), std::move(request)));
    }

    // A pull with a request of any bytes; the reply's lines or the error.
    p2p::Result<std::vector<std::string>> raw_pull(std::string request) {
        HeldPull pull = held_pull(*mirror_ep, std::move(request));
        if (!pull.reply) return pull.reply.error();  // the connection goes with its last handle
        pull.connection->close(0, "done");
        return split_reply_lines(*pull.reply);
    }

    std::vector<std::string> logs(const AppHandle& state) {
        std::vector<std::string> out;
        auto engine = state->engine.try_read();
        for (const auto& r : (*engine)->log_records) out.push_back(std::string(r.level) + " " + r.message);
        return out;
    }

    static std::string upper(std::string s) {
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }

    test::TempDir dir;
    std::optional<p2p::Endpoint> server_ep;
    std::optional<p2p::Endpoint> mirror_ep;
};

}  // namespace harlune::mirror_test
