#pragma once
// The peer session fuzz target's set-up and its play of one input, apart from the libFuzzer entry so
// that a unit test can check that the set-up really reaches the protocol handlers.
//
// Each session binds two fresh endpoints on 127.0.0.1: the server runs the router with the gossip layer
// and the journal protocol (as the daemon registers them), the client completes the QUIC and TLS
// handshake under the ALPN the input picks (one the router does not know among them) and then plays the
// input's operations: writes of the input's bytes on its streams (gossip frames, journal requests),
// finish, reset, a further stream, an application close, and raw transport frames that replace the
// frames of the client's next packet. Whatever the server sends back is read.
//
// Work per input is bounded: at most kMaxOps operations and kMaxSteps turns of the event loop, and an
// exchange that goes quiet (nothing to run and nothing arriving) ends the input; nothing sleeps.
//
// Input: byte 0 picks the ALPN (and whether reading the journal is open to the client), then operations
// of one code byte each, some followed by a length byte and that many data bytes.
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/journal/apply_entry.hpp"
#include "core/journal/journal.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/p2p/endpoint.hpp"
#include "core/p2p/gossip/gossip.hpp"
#include "core/p2p/router.hpp"
#include "core/records/delta_build.hpp"
#include "core/shell/app_state.hpp"
#include "core/shell/events.hpp"
#include "core/shell/journal_server.hpp"
#include "core/shell/p2p_start.hpp"

namespace harlune::fuzzing {

namespace asio = boost::asio;

inline constexpr std::size_t kMaxOps = 64;
inline constexpr std::size_t kMaxStreams = 4;
inline constexpr int kMaxSteps = 20'000;
inline constexpr std::size_t kReplyMax = 1 << 20;

// Operation codes (the code byte modulo kOpCount).
enum Op : std::uint8_t { kWrite, kWriteMore, kFinish, kReset, kNewStream, kClose, kFrames, kOpCount };

// A node whose journal holds a few deposits; `open` decides whether any peer may read it.
inline AppHandle make_session_state(const std::filesystem::path& dir, bool open) {
    Config config;
    config.data_dir = dir;
    config.p2p.enabled = true;
    config.p2p.open_read = open;
    auto opened = journal_open(dir / (open ? "open.jsonl" : "closed.jsonl"));
    if (!opened) std::abort();
    EngineState engine;
    engine.journal = std::move(opened->journal);
    for (std::uint64_t seq = engine.journal.seq + 1; seq <= 3; ++seq) {
        Entry e;
        e.kind = 1;
        e.seq = seq;
        e.deltas = {make_delta(1, 5, "minecraft:nether_star", 1000)};
        if (apply_entry(engine.ledger, e) != kApplied || !journal_append(engine.journal, e)) std::abort();
    }
    return std::make_shared<AppState>(std::move(config), std::move(engine),
                                      EventChannel::make(kEventCapacity));
}

// What lives across inputs: the two nodes' states and keys.
struct SessionWorld {
    explicit SessionWorld(std::string tag)
        : dir(std::filesystem::temp_directory_path() /
              ("harlune-" + tag + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
        open = make_session_state(dir, true);
        closed = make_session_state(dir, false);
    }
    ~SessionWorld() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
    AppHandle open;
    AppHandle closed;
    p2p::SecretKey server_key = p2p::SecretKey::generate();
    p2p::SecretKey client_key = p2p::SecretKey::generate();
};

// Reads the input front to back; past its end every read gives 0 and nothing.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    std::span<const std::uint8_t> bytes(std::size_t n) {
        n = std::min(n, size);
        std::span<const std::uint8_t> out(data, n);
        data += n;
        size -= n;
        return out;
    }
};

// Frames waiting to replace those of the client's next packet (see EndpointOptions::rewrite_sent_frames).
struct PendingFrames {
    std::vector<std::uint8_t> bytes;
    bool armed = false;
    void rewrite(std::span<std::uint8_t> frames) {
        if (!armed) return;
        armed = false;
        std::size_t n = std::min(frames.size(), bytes.size());
        std::copy_n(bytes.begin(), n, frames.begin());
        std::fill(frames.begin() + static_cast<std::ptrdiff_t>(n), frames.end(), std::uint8_t{0});
    }
};

// How far one input got.
struct SessionOutcome {
    bool connected = false;
    std::size_t streams = 0;
    std::size_t reply_bytes = 0;
    bool done = false;
};

// Endpoint options of both nodes: room for the one dial and the one accept each input makes. With the
// library's defaults the handshake and privileged reserves exceed max_connections and every dial fails.
inline p2p::EndpointOptions session_options(const std::shared_ptr<PendingFrames>& pending) {
    p2p::EndpointOptions options;
    options.bind = {asio::ip::make_address_v4("127.0.0.1"), 0};
    options.limits.max_connections = 8;
    options.limits.max_handshakes = 2;
    options.limits.max_handshakes_per_address = 2;
    options.limits.retry_after_handshakes = 2;
    options.limits.reserved_for_privileged = 1;
    options.handshake_timeout_ms = 2'000;
    options.idle_timeout_ms = 2'000;
    options.rewrite_sent_frames = [pending](std::span<std::uint8_t> frames) { pending->rewrite(frames); };
    return options;
}

inline asio::awaitable<void> play_session(p2p::Endpoint client, p2p::EndpointId server, std::string alpn,
                                          Input in, std::shared_ptr<PendingFrames> pending,
                                          std::shared_ptr<SessionOutcome> out) {
    auto conn = co_await client.connect(server, std::move(alpn));
    if (!conn) co_return;
    out->connected = true;
    std::vector<p2p::Stream> streams;
    auto stream = co_await conn->open_bi();
    if (!stream) co_return;
    streams.push_back(*stream);
    out->streams = 1;
    for (std::size_t op = 0; op < kMaxOps && in.size > 0; ++op) {
        p2p::Stream& current = streams.back();
        switch (in.byte() % kOpCount) {
            case kWrite:
            case kWriteMore: {  // the common case: data
                auto data = in.bytes(in.byte());
                if (!co_await current.write_all(data)) co_return;
                break;
            }
            case kFinish:
                (void)current.finish();
                break;
            case kReset:
                current.reset(in.byte());
                break;
            case kNewStream:
                if (streams.size() < kMaxStreams) {
                    auto next = co_await conn->open_bi();
                    if (!next) co_return;
                    streams.push_back(*next);
                    out->streams = streams.size();
                }
                break;
            case kClose:
                conn->close(in.byte(), "fuzz");
                co_return;
            case kFrames: {  // transport input: the next packet carries these frames instead of its own
                auto frames = in.bytes(in.byte());
                pending->bytes.assign(frames.begin(), frames.end());
                pending->armed = true;
                // Something to send, so that a packet goes out; a finished stream just sends nothing.
                (void)co_await current.write_all(std::string_view("\0", 1));
                break;
            }
        }
    }
    (void)streams.back().finish();
    auto reply = co_await streams.back().read_to_end(kReplyMax);
    if (reply) out->reply_bytes = reply->size();
    conn->close(0, "done");
}

// Runs the loop until `done`, the step bound, or a quiet spell: nothing ready and nothing arriving.
inline void drive(asio::io_context& io, const bool& done) {
    int quiet = 0;
    for (int step = 0; step < kMaxSteps && !done && quiet < 2; ++step) {
        if (io.poll() > 0) {
            quiet = 0;
            continue;
        }
        quiet = io.run_one_for(std::chrono::milliseconds(5)) > 0 ? 0 : quiet + 1;
        io.restart();
    }
}

// One input, start to end, on a fresh io_context and fresh endpoints.
inline SessionOutcome run_session(SessionWorld& w, const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const std::uint8_t pick = in.byte();
    static const std::string kAlpns[] = {std::string(kJournalAlpn), std::string(gossip::kGossipAlpn),
                                         "harlune/unknown/1"};
    const std::string& alpn = kAlpns[pick % 3];

    asio::io_context io;
    auto pending = std::make_shared<PendingFrames>();
    auto outcome = std::make_shared<SessionOutcome>();
    p2p::EndpointOptions options = session_options(pending);
    auto server = p2p::Endpoint::bind(io.get_executor(), w.server_key, options);
    auto client = p2p::Endpoint::bind(io.get_executor(), w.client_key, options);
    if (!server || !client) return *outcome;
    client->add_heard_address(client->id(), server->id(), server->local_address());

    auto gossip_layer = gossip::Gossip::start(io.get_executor(), *server);
    {
        p2p::Router router(*server);
        (void)router.accept(std::string(gossip::kGossipAlpn), gossip_layer.handler());
        JournalServeLimits limits;
        limits.request_timeout = limits.write_timeout = limits.close_timeout = std::chrono::milliseconds(500);
        (void)router.accept(std::string(kJournalAlpn),
                            journal_proto((pick & 0x80) ? w.closed : w.open, limits));
        router.spawn();
    }

    bool done = false;
    asio::co_spawn(io, play_session(*client, server->id(), alpn, in, pending, outcome),
                   [&done](std::exception_ptr) { done = true; });
    drive(io, done);
    outcome->done = done;

    client->close();
    gossip_layer.close();
    server->close();
    const bool ended = false;
    drive(io, ended);
    return *outcome;
}

}  // namespace harlune::fuzzing
