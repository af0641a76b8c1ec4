// Time from endpoint start to the first gossip message delivered between two nodes on loopback.
//
// Each round binds two fresh endpoints, starts gossip on both (node B bootstraps node A and knows only
// A's address), and A broadcasts as soon as B is its neighbour; the round ends when B's receiver
// delivers the message. The baseline, measured in the same run with rounds interleaved, is the bare
// transport doing the least such a delivery needs: bind two endpoints, B connects to A, opens a stream
// and writes the same bytes, and A has read them. Bind times vary with the machine's memory state, so
// the ratio compares the part after both endpoints are bound. Two rounds of each are run first and not
// counted (the first endpoints of a process pay for library initialisation).
//
//   ./build/gossip_first [rounds]        default 30
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/p2p/gossip/gossip.hpp"
#include "core/p2p/router.hpp"

namespace asio = boost::asio;
using namespace harlune;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kMessage(290, 'a');  // the size of a daemon announcement
constexpr const char* kBaselineAlpn = "bench/oneway/1";

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

p2p::EndpointOptions loopback() {
    p2p::EndpointOptions o;
    o.bind = asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0);
    return o;
}

struct Times {
    bool ok = false;
    double bind_ms = 0;       // start -> both endpoints bound
    double neighbour_ms = 0;  // start -> A sees B as neighbour (gossip only)
    double first_ms = 0;      // start -> message delivered
};

asio::awaitable<void> gossip_round(asio::any_io_executor ex, Times& out) {
    const auto t0 = Clock::now();
    auto a_ep = p2p::Endpoint::bind(ex, p2p::SecretKey::generate(), loopback());
    if (!a_ep) co_return;
    p2p::EndpointOptions bo = loopback();
    bo.hints.push_back(p2p::AddressHint{a_ep->id(), a_ep->local_address()});
    auto b_ep = p2p::Endpoint::bind(ex, p2p::SecretKey::generate(), bo);
    if (!b_ep) co_return;
    out.bind_ms = ms_since(t0);
    auto a = gossip::Gossip::start(ex, a_ep.value());
    auto b = gossip::Gossip::start(ex, b_ep.value());
    p2p::Router ra(a_ep.value()), rb(b_ep.value());
    if (!ra.accept(std::string(gossip::kGossipAlpn), a.handler()).has_value()) co_return;
    if (!rb.accept(std::string(gossip::kGossipAlpn), b.handler()).has_value()) co_return;
    ra.spawn();
    rb.spawn();
    gossip::TopicId topic{};
    topic.fill(1);
    auto a_sub = a.subscribe(topic, {});
    std::vector<p2p::EndpointId> boot{a_ep->id()};
    auto b_sub = b.subscribe(topic, boot);
    if (!a_sub || !b_sub) co_return;

    while (auto ev = co_await a_sub->receiver.next()) {
        if (std::holds_alternative<gossip::NeighbourUp>(*ev)) break;
    }
    out.neighbour_ms = ms_since(t0);
    if (a_sub->sender.broadcast(kMessage).has_value()) {
        while (auto ev = co_await b_sub->receiver.next()) {
            if (auto* r = std::get_if<gossip::Received>(&*ev)) {
                out.ok = r->content.size() == kMessage.size();
                break;
            }
        }
    }
    out.first_ms = ms_since(t0);
    a.close();
    b.close();
    a_ep->close();
    b_ep->close();
}

asio::awaitable<void> baseline_round(asio::any_io_executor ex, Times& out) {
    const auto t0 = Clock::now();
    auto a_ep = p2p::Endpoint::bind(ex, p2p::SecretKey::generate(), loopback());
    if (!a_ep) co_return;
    p2p::EndpointOptions bo = loopback();
    bo.hints.push_back(p2p::AddressHint{a_ep->id(), a_ep->local_address()});
    auto b_ep = p2p::Endpoint::bind(ex, p2p::SecretKey::generate(), bo);
    if (!b_ep) co_return;
    out.bind_ms = ms_since(t0);
    auto done = std::make_shared<Times>();
    p2p::Router r(a_ep.value());
    auto registered =
        r.accept(kBaselineAlpn, [t0, done](p2p::Connection c) -> asio::awaitable<p2p::Result<void>> {
            auto s = co_await c.accept_bi();
            if (!s) co_return s.error();
            std::size_t got = 0;
            while (got < kMessage.size()) {
                auto part = co_await s->read_some(4096);
                if (!part || part.value().empty()) break;
                got += part.value().size();
            }
            done->ok = got == kMessage.size();
            done->first_ms = ms_since(t0);
            c.close(0, "done");
            co_return p2p::Result<void>{};
        });
    if (!registered.has_value()) co_return;
    r.spawn();
    auto c = co_await b_ep->connect(a_ep->id(), kBaselineAlpn);
    if (c) {
        auto s = co_await c->open_bi();
        if (s && (co_await s->write_all(kMessage)).has_value()) (void)co_await c->closed();
    }
    out.ok = done->ok;
    out.first_ms = done->first_ms;
    a_ep->close();
    b_ep->close();
}

Times run_one(bool gossip) {
    asio::io_context ioc;
    Times t;
    if (gossip) {
        asio::co_spawn(ioc, gossip_round(ioc.get_executor(), t), asio::detached);
    } else {
        asio::co_spawn(ioc, baseline_round(ioc.get_executor(), t), asio::detached);
    }
    ioc.run();
    return t;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    for (int i = 0; i < 2; ++i) {
        (void)run_one(true);
        (void)run_one(false);
    }
    std::vector<double> first, neighbour, bind, base_first, base_bind;
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
        Times g = run_one(true);
        Times b = run_one(false);
        if (!g.ok || !b.ok) {
            ++failures;
            continue;
        }
        first.push_back(g.first_ms);
        neighbour.push_back(g.neighbour_ms);
        bind.push_back(g.bind_ms);
        base_first.push_back(b.first_ms);
        base_bind.push_back(b.bind_ms);
    }
    std::vector<double> after_bind, base_after_bind;
    for (std::size_t i = 0; i < first.size(); ++i) {
        after_bind.push_back(first[i] - bind[i]);
        base_after_bind.push_back(base_first[i] - base_bind[i]);
    }
    const double f = median(first), fa = median(after_bind), bfa = median(base_after_bind);
    std::printf("gossip_first: %zu rounds, two nodes on loopback, %zu-byte message (medians)\n", first.size(),
                kMessage.size());
    std::printf("  gossip:   start -> first message delivered %.2f ms (min %.2f, max %.2f)\n", f,
                first.empty() ? 0 : *std::min_element(first.begin(), first.end()),
                first.empty() ? 0 : *std::max_element(first.begin(), first.end()));
    std::printf(
        "            both endpoints bound after %.2f ms, neighbour up at the broadcaster after %.2f ms,\n"
        "            bound -> delivered %.2f ms\n",
        median(bind), median(neighbour), fa);
    std::printf("  baseline: bare QUIC stream, start -> bytes read %.2f ms, bound -> bytes read %.2f ms\n",
                median(base_first), bfa);
    std::printf("  ratio gossip / baseline (bound -> delivered): %.2f\n", bfa > 0 ? fa / bfa : 0.0);
    if (failures > 0) std::printf("  failed rounds: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
