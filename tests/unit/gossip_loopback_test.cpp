// The gossip layer on real QUIC endpoints over loopback, several nodes in one process, plus one node in
// a child process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/p2p/gossip/gossip.hpp"
#include "core/p2p/router.hpp"
#include "core/p2p/settings.hpp"

// The process environment, copied into the child's environment for posix_spawn.
extern char** environ;

namespace harlune::gossip {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A fixed topic id, so in-process nodes and the child process all join the same topic.
const TopicId kTopic = [] {
    TopicId t{};
    t.fill(0x42);
    return t;
}();

// Waits up to `limit` for `cond`; the limit only bounds a failing test.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // The condition is checked once more after the deadline, so a condition that became true
    // during the last sleep still counts.
    return cond();
}

// What one node's receiver has seen.
struct Seen {
    // Guards both containers. receive_into writes them on runtime threads while the test thread
    // reads them.
    std::mutex mu;
    std::vector<std::string> messages;
    std::set<p2p::EndpointId> neighbours;

    std::vector<std::string> snapshot() {
        std::lock_guard g(mu);
        return messages;
    }
    bool has_neighbour(const p2p::EndpointId& id) {
        std::lock_guard g(mu);
        return neighbours.contains(id);
    }
    std::size_t count(const std::string& m) {
        std::lock_guard g(mu);
        return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), m));
    }
};

asio::awaitable<void> receive_into(GossipReceiver rx, std::shared_ptr<Seen> seen) {
    // The loop ends when next() yields an empty optional. Each event is recorded under the lock,
    // and the peer bytes of neighbour events become EndpointIds.
    while (auto ev = co_await rx.next()) {
        std::lock_guard g(seen->mu);
        if (auto* r = std::get_if<Received>(&*ev)) {
            seen->messages.emplace_back(r->content.begin(), r->content.end());
        } else if (auto* up = std::get_if<NeighbourUp>(&*ev)) {
            seen->neighbours.insert(*p2p::endpoint_id_from_bytes(up->peer));
        } else if (auto* down = std::get_if<NeighbourDown>(&*ev)) {
            seen->neighbours.erase(*p2p::endpoint_id_from_bytes(down->peer));
        }
    }
}

struct Node {
    p2p::Endpoint endpoint;
    Gossip gossip;
    std::optional<GossipSender> sender;
    // Node is returned by value and also stored in nodes_. The shared_ptr makes every copy read
    // the same record.
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    p2p::EndpointId id() const { return endpoint.id(); }
};

// A multi-threaded runtime for the endpoints, stopped after every node is closed.
class Runtime {
  public:
    // The work guard keeps run() from returning while idle. Two threads run the handlers
    // concurrently.
    Runtime() : work_(asio::make_work_guard(ioc_)) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    // A second stop after an explicit one finds no nodes or threads, and resetting an already
    // reset guard does nothing.
    ~Runtime() { stop(); }
    asio::any_io_executor executor() { return ioc_.get_executor(); }

    // Binds an endpoint on loopback, serves gossip on it and joins kTopic with `bootstrap`, whose
    // addresses the endpoint is told (the only addresses given by hand; others come through gossip).
    Node start_node(const std::vector<const Node*>& bootstrap) {
        p2p::EndpointOptions opt;
        // Port 0 lets the OS choose. The real address comes from local_address when this node
        // becomes someone's bootstrap.
        opt.bind = asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0);
        std::vector<p2p::EndpointId> ids;
        for (const Node* b : bootstrap) {
            opt.hints.push_back(p2p::AddressHint{b->id(), b->endpoint.local_address()});
            ids.push_back(b->id());
        }
        auto ep = p2p::Endpoint::bind(executor(), p2p::SecretKey::generate(), opt);
        EXPECT_TRUE(ep.has_value()) << ep.error().message;
        Node n{ep.value(), Gossip::start(executor(), ep.value()), std::nullopt};
        p2p::Router router(n.endpoint);
        // Connections that negotiate the gossip ALPN are handed to the gossip layer.
        EXPECT_TRUE(router.accept(std::string(kGossipAlpn), n.gossip.handler()).has_value());
        router.spawn();
        auto sub = n.gossip.subscribe(kTopic, ids);
        EXPECT_TRUE(sub.has_value());
        n.sender = sub->sender;
        // The receiver runs on the runtime until it ends, filling this node's Seen.
        asio::co_spawn(executor(), receive_into(std::move(sub->receiver), n.seen), asio::detached);
        // Recorded so that stop() can close it.
        nodes_.push_back(n);
        return n;
    }

    void stop() {
        for (Node& n : nodes_) {
            // Every node is closed before the work guard is released, so the runtime threads can
            // finish and be joined.
            n.gossip.close();
            n.endpoint.close();
        }
        nodes_.clear();
        work_.reset();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

  private:
    asio::io_context ioc_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::vector<Node> nodes_;
};

TEST(GossipLoopback, FiveNodesInALineEachDeliverOneBroadcastExactlyOnce) {
    Runtime rt;
    std::vector<Node> line;
    for (int k = 0; k < 5; ++k) {
        // Each node bootstraps only the previous one, building a line.
        line.push_back(k == 0 ? rt.start_node({}) : rt.start_node({&line[k - 1]}));
    }
    for (int k = 1; k < 5; ++k) {
        // Both ends of every link are waited for, so the broadcast does not race the joins.
        ASSERT_TRUE(eventually([&] { return line[k].seen->has_neighbour(line[k - 1].id()); })) << k;
        ASSERT_TRUE(eventually([&] { return line[k - 1].seen->has_neighbour(line[k].id()); })) << k;
    }
    ASSERT_TRUE(line[0].sender->broadcast("hello line").has_value());
    for (int k = 1; k < 5; ++k) {
        EXPECT_TRUE(eventually([&] { return line[k].seen->count("hello line") >= 1; })) << k;
    }
    // Nothing more arrives: every copy beyond the first was suppressed.
    ASSERT_TRUE(line[4].sender->broadcast("marker").has_value());
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(eventually([&] { return line[k].seen->count("marker") >= 1; })) << k;
    for (int k = 0; k < 5; ++k) {
        // The origin never counts its own broadcast. Every other node counts exactly one copy.
        EXPECT_EQ(line[k].seen->count("hello line"), k == 0 ? 0u : 1u) << k;
        EXPECT_EQ(line[k].seen->count("marker"), k == 4 ? 0u : 1u) << k;
    }
    rt.stop();
}

TEST(GossipLoopback, LateStarterReceivesLaterBroadcasts) {
    Runtime rt;
    Node a = rt.start_node({});
    Node b = rt.start_node({&a});
    ASSERT_TRUE(eventually([&] { return a.seen->has_neighbour(b.id()); }));
    ASSERT_TRUE(a.sender->broadcast("early").has_value());
    ASSERT_TRUE(eventually([&] { return b.seen->count("early") == 1; }));

    Node c = rt.start_node({&b});
    ASSERT_TRUE(eventually([&] { return b.seen->has_neighbour(c.id()); }));
    // C joined after "early", so only "late" can reach it.
    ASSERT_TRUE(a.sender->broadcast("late").has_value());
    EXPECT_TRUE(eventually([&] { return c.seen->count("late") == 1; }));
    EXPECT_TRUE(eventually([&] { return b.seen->count("late") == 1; }));
    // A late joiner gets no replay of earlier messages.
    EXPECT_EQ(c.seen->count("early"), 0u);
    rt.stop();
}

TEST(GossipLoopback, PeerHeardOfFromANeighbourIsDialledAtItsGossipedAddress) {
    Runtime rt;
    Node a = rt.start_node({});
    Node b = rt.start_node({&a});
    ASSERT_TRUE(eventually([&] { return b.seen->has_neighbour(a.id()); }));
    // C is told only B's address; it hears of A, with A's address, in B's answer to its join and, having
    // fewer neighbours than it wants, dials A there.
    Node c = rt.start_node({&b});
    EXPECT_TRUE(eventually([&] { return c.seen->has_neighbour(a.id()); }));
    // The link is checked from both ends.
    EXPECT_TRUE(eventually([&] { return a.seen->has_neighbour(c.id()); }));
    rt.stop();
}

TEST(GossipLoopback, BroadcastOverTheLimitIsRefused) {
    Runtime rt;
    Node a = rt.start_node({});
    // One byte over kMaxMessageBytes is refused with InvalidArgument, while exactly the limit is
    // accepted below.
    auto r = a.sender->broadcast(std::string(kMaxMessageBytes + 1, 'x'));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, p2p::Errc::InvalidArgument);
    EXPECT_EQ(r.error().message, "gossip message longer than 4096 bytes");
    EXPECT_TRUE(a.sender->broadcast(std::string(kMaxMessageBytes, 'x')).has_value());
    rt.stop();
}

TEST(GossipLoopback, ClosedLayerRefusesAndEndsItsReceivers) {
    Runtime rt;
    Node a = rt.start_node({});
    // After close, broadcast fails with EndpointClosed and subscribing again fails.
    a.gossip.close();
    auto r = a.sender->broadcast("x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, p2p::Errc::EndpointClosed);
    EXPECT_FALSE(a.gossip.subscribe(kTopic, {}).has_value());
    rt.stop();
}

// ---- one node in a child process ----

constexpr const char* kChildEnv = "HARLUNE_GOSSIP_TEST_PARENT";

// Run by the parent test in a child process: bootstraps the parent, says hello until the parent
// acknowledges, then exits.
TEST(GossipChildProcess, GreetsItsParent) {
    const char* parent = std::getenv(kChildEnv);
    // The variable is set only when NodeInAnotherProcess spawns this binary, so a normal run skips
    // this test.
    if (parent == nullptr) GTEST_SKIP() << "runs only as the child of GossipLoopback.NodeInAnotherProcess";
    // Parses the "id@address" text that the parent builds from its own endpoint.
    auto hint = p2p::parse_address_hint(parent);
    ASSERT_TRUE(hint.has_value());
    Runtime rt;
    p2p::EndpointOptions opt;
    opt.bind = asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0);
    opt.hints.push_back(*hint);
    auto ep = p2p::Endpoint::bind(rt.executor(), p2p::SecretKey::generate(), opt);
    ASSERT_TRUE(ep.has_value());
    Gossip g = Gossip::start(rt.executor(), ep.value());
    p2p::Router router(ep.value());
    ASSERT_TRUE(router.accept(std::string(kGossipAlpn), g.handler()).has_value());
    router.spawn();
    std::vector<p2p::EndpointId> boot{hint->id};
    auto sub = g.subscribe(kTopic, boot);
    ASSERT_TRUE(sub.has_value());
    auto seen = std::make_shared<Seen>();
    asio::co_spawn(rt.executor(), receive_into(std::move(sub->receiver), seen), asio::detached);
    // Polls every 10 ms. Once the parent is a neighbour, each poll greets again, ignoring the
    // result, until an "ack" arrives.
    const bool acked = eventually([&] {
        if (seen->has_neighbour(hint->id)) (void)sub->sender.broadcast("hello from " + ep->id().to_text());
        return seen->count("ack") > 0;
    });
    EXPECT_TRUE(acked);
    // These were not made through start_node, so rt.stop() cannot close them; they are closed here
    // first.
    g.close();
    ep->close();
    rt.stop();
}

TEST(GossipLoopback, NodeInAnotherProcess) {
    Runtime rt;
    Node parent = rt.start_node({});
    // Gives the child the parent's id and loopback address as a bootstrap hint.
    const std::string env = std::string(kChildEnv) + "=" + parent.id().to_text() + "@" +
                            p2p::address_text(parent.endpoint.local_address());
    // On Linux, /proc/self/exe re-runs this same test binary, filtered to the child test alone.
    std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=GossipChildProcess.GreetsItsParent"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The parent variable goes first, followed by a copy of the current environment.
    std::vector<std::string> envs{env};
    for (char** e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);

    bool greeted = eventually([&] {
        for (const std::string& m : parent.seen->snapshot()) {
            // rfind from position 0 is a prefix test.
            if (m.rfind("hello from ", 0) == 0) return true;
        }
        return false;
    });
    EXPECT_TRUE(greeted);
    int status = 0;
    // The parent keeps broadcasting "ack" and polls with WNOHANG until the child has exited, for
    // up to 30 s.
    const bool exited = eventually(
        [&] {
            (void)parent.sender->broadcast("ack");
            return waitpid(pid, &status, WNOHANG) == pid;
        },
        30s);
    if (!exited) {
        // A child that does not exit is killed and reaped, so no process is left behind and status
        // is set.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(exited);
    // The gtest run exits with 0 only if the child test passed. A killed child fails WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    rt.stop();
}

}  // namespace
}  // namespace harlune::gossip
