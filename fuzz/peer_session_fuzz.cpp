// Hostile stream data after a real handshake. Each input gets two fresh endpoints on 127.0.0.1 in this
// process: the server runs the router with the gossip layer and the journal protocol (as the daemon
// registers them), the client completes the QUIC and TLS handshake under the ALPN the input picks (one
// the router does not know among them) and then plays the input's operations on its streams: writes of
// the input's bytes (gossip frames, journal requests), finish, reset, a further stream, an application
// close. Whatever the server sends back is read. The endpoints must neither crash nor leak.
//
// Work per input is bounded: at most kMaxOps operations and kMaxSteps turns of the event loop, and an
// exchange that goes quiet (nothing to run and nothing arriving) ends the input; nothing sleeps.
//
// Input: byte 0 picks the ALPN (and whether reading the journal is open to the client), then operations
// of one code byte each, some followed by a length byte and that many data bytes.
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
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

namespace asio = boost::asio;
using namespace harlune;

namespace {

constexpr std::size_t kMaxOps = 64;
constexpr std::size_t kMaxStreams = 4;
constexpr int kMaxSteps = 20'000;
constexpr std::size_t kReplyMax = 1 << 20;

// A node whose journal holds a few deposits; `open` decides whether any peer may read it.
AppHandle make_state(const std::filesystem::path& dir, bool open) {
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

struct World {
    World() : dir(std::filesystem::temp_directory_path() / ("harlune-fuzz-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
        open = make_state(dir, true);
        closed = make_state(dir, false);
    }
    ~World() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
    AppHandle open;
    AppHandle closed;
    p2p::SecretKey server_key = p2p::SecretKey::generate();
    p2p::SecretKey client_key = p2p::SecretKey::generate();
};

World& world() {
    static World w;
    return w;
}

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

asio::awaitable<void> play(p2p::Endpoint client, p2p::EndpointId server, std::string alpn, Input in) {
    auto conn = co_await client.connect(server, std::move(alpn));
    if (!conn) co_return;
    std::vector<p2p::Stream> streams;
    auto stream = co_await conn->open_bi();
    if (!stream) co_return;
    streams.push_back(*stream);
    for (std::size_t op = 0; op < kMaxOps && in.size > 0; ++op) {
        p2p::Stream& current = streams.back();
        switch (in.byte() % 6) {
            case 0:
            case 1: {  // the common case: data
                auto data = in.bytes(in.byte());
                if (!co_await current.write_all(data)) co_return;
                break;
            }
            case 2:
                (void)current.finish();
                break;
            case 3:
                current.reset(in.byte());
                break;
            case 4:
                if (streams.size() < kMaxStreams) {
                    auto next = co_await conn->open_bi();
                    if (!next) co_return;
                    streams.push_back(*next);
                }
                break;
            case 5:
                conn->close(in.byte(), "fuzz");
                co_return;
        }
    }
    (void)streams.back().finish();
    (void)co_await streams.back().read_to_end(kReplyMax);
    conn->close(0, "done");
}

// Runs the loop until `done`, the step bound, or a quiet spell: nothing ready and nothing arriving.
void drive(asio::io_context& io, const bool& done) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    Input in{data, size};
    const std::uint8_t pick = in.byte();
    static const std::string kAlpns[] = {std::string(kJournalAlpn), std::string(gossip::kGossipAlpn),
                                         "harlune/unknown/1"};
    const std::string& alpn = kAlpns[pick % 3];

    asio::io_context io;
    p2p::EndpointOptions options;
    options.bind = {asio::ip::make_address_v4("127.0.0.1"), 0};
    options.limits.max_connections = 8;
    options.handshake_timeout_ms = 2'000;
    options.idle_timeout_ms = 2'000;
    auto server = p2p::Endpoint::bind(io.get_executor(), w.server_key, options);
    auto client = p2p::Endpoint::bind(io.get_executor(), w.client_key, options);
    if (!server || !client) return 0;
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
    asio::co_spawn(io, play(*client, server->id(), alpn, in), [&done](std::exception_ptr) { done = true; });
    drive(io, done);

    client->close();
    gossip_layer.close();
    server->close();
    const bool ended = false;
    drive(io, ended);
    return 0;
}
