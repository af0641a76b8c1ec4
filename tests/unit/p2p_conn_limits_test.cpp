// Connection admission as pure bookkeeping: which handshakes, dials and established connections the
// scopes admit, and that every place comes back.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/p2p/conn_limits.hpp"

namespace harlune::p2p {
namespace {

namespace ip = boost::asio::ip;

// Uses the throwing overload of make_address, so a mistyped address stops the test with an
// exception instead of yielding some other address.
ip::address addr(const char* text) {
    return ip::make_address(text);
}

// Small numbers: 12 in all, 2 handshakes, 4 kept for privileged ids, so 6 for everyone else.
ConnLimitSettings small() {
    ConnLimitSettings s;
    s.max_connections = 12;
    s.reserved_for_privileged = 4;
    s.max_handshakes = 2;
    s.max_handshakes_per_address = 1;
    // A retry threshold of 1 means that once one handshake is open, a sender that has not proved
    // its address gets Retry instead of Admit.
    s.retry_after_handshakes = 1;
    // Strangers get 2 connections per id and privileged ids 5; the address quota of 3 is the one
    // the mirror is not held to.
    s.max_per_peer = 2;
    s.max_per_privileged_peer = 5;
    s.max_per_address = 3;
    return s;
}

// Each test gets a fresh fixture; tests that change `settings` rebuild `limits` from them before
// admitting anything.
class ConnLimitsTest : public ::testing::Test {
  protected:
    // An incoming connection from `from` proving `id`; the refusal, if any. Kept leases stay held.
    std::optional<std::string> accept(const EndpointId& id, const char* from) {
        ConnLease lease;
        // Every call expects Admit even when the same address repeats, which holds only because
        // establish gives up the handshake place the lease took.
        EXPECT_EQ(limits.initial(addr(from), true), InitialVerdict::Admit);
        limits.begin_handshake(lease, addr(from));
        auto refusal = limits.establish(lease, id);
        // Only admitted leases are kept; a refused one comes back with its place already given up,
        // so nothing is added to `held`.
        if (!refusal) held.push_back(lease);
        return refusal;
    }

    ConnLimitSettings settings = small();
    ConnLimits limits{settings};
    std::vector<ConnLease> held;
    // One non-privileged id reused across calls so that its per-id quota can be reached.
    EndpointId stranger = SecretKey::generate().public_id();
};

TEST_F(ConnLimitsTest, OneIdHoldsAtMostItsPeerQuota) {
    EXPECT_FALSE(accept(stranger, "10.0.0.1"));
    EXPECT_FALSE(accept(stranger, "10.0.0.2"));
    // The third connection of one id is refused by the per-peer quota of 2 even from a new
    // address; a fresh id from that address then passes, so the refusal was about the id.
    EXPECT_EQ(accept(stranger, "10.0.0.3"), "too many connections from this endpoint id");
    EXPECT_FALSE(accept(SecretKey::generate().public_id(), "10.0.0.3"));
}

TEST_F(ConnLimitsTest, OneAddressHoldsAtMostItsQuotaOfStrangers) {
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(accept(SecretKey::generate().public_id(), "10.0.0.1"));
    // Three fresh ids fill the address quota of 3, so the fourth is refused on address grounds
    // while another address still has room.
    EXPECT_EQ(accept(SecretKey::generate().public_id(), "10.0.0.1"),
              "too many connections from this address");
    EXPECT_FALSE(accept(SecretKey::generate().public_id(), "10.0.0.2"));
}

TEST_F(ConnLimitsTest, PrivilegedIdsKeepTheirReserveWhenStrangersHoldTheRest) {
    auto mirror = SecretKey::generate().public_id();
    settings.privileged = {mirror};
    limits = ConnLimits(settings);
    const char* hosts[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"};
    for (const char* host : hosts) EXPECT_FALSE(accept(SecretKey::generate().public_id(), host));
    // Six strangers fill the 12 - 4 = 6 general places, so the seventh is refused, and a
    // stranger's outgoing dial counts against the same places.
    EXPECT_EQ(accept(SecretKey::generate().public_id(), "10.0.0.7"), "too many connections");
    ConnLease dial;
    EXPECT_EQ(limits.dial(dial, stranger), "too many connections");
    // The mirror is not held to the address quota either: it may share a host with strangers.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(accept(mirror, "10.0.0.1")) << i;
    // The lease refused a moment ago is reused for the mirror's dial, its fifth connection,
    // matching the privileged per-peer quota of 5.
    EXPECT_FALSE(limits.dial(dial, mirror));
    held.push_back(dial);
    // 11 = 6 strangers + 4 accepted mirror connections + 1 mirror dial; the refused accept and
    // refused dial add nothing.
    EXPECT_EQ(limits.connections(), 11u);
}

TEST_F(ConnLimitsTest, HandshakesPastTheThresholdMustProveTheirAddress) {
    struct Case {
        const char* from;
        bool validated;
        InitialVerdict verdict;
    };
    ConnLease first;
    // With no handshake open yet, even an unvalidated sender is admitted.
    ASSERT_EQ(limits.initial(addr("10.0.0.1"), false), InitialVerdict::Admit);
    limits.begin_handshake(first, addr("10.0.0.1"));
    const Case cases[] = {
        {"10.0.0.2", false, InitialVerdict::Retry},  // past the threshold of 1
        {"10.0.0.2", true, InitialVerdict::Admit},
        {"10.0.0.1", true, InitialVerdict::Drop},  // one handshake per address
    };
    // initial only judges and takes no place, so each case sees the same single open handshake
    // from 10.0.0.1.
    for (const auto& c : cases) EXPECT_EQ(limits.initial(addr(c.from), c.validated), c.verdict) << c.from;
    ConnLease second;
    limits.begin_handshake(second, addr("10.0.0.2"));
    EXPECT_EQ(limits.initial(addr("10.0.0.3"), true), InitialVerdict::Drop);  // both handshake slots taken
    limits.release(first);
    // Releasing the first lease leaves one open handshake, so a validated sender from the freed
    // address fits again.
    EXPECT_EQ(limits.initial(addr("10.0.0.1"), true), InitialVerdict::Admit);
    limits.release(second);
    EXPECT_EQ(limits.handshakes(), 0u);
}

TEST_F(ConnLimitsTest, HandshakesFromOneNetworkShareItsPlaces) {
    settings.max_handshakes = 6;
    settings.max_handshakes_per_prefix = 2;
    // With the retry threshold at 6 and only four handshakes open, the full prefix is the only
    // reason left for the Retry case below.
    settings.retry_after_handshakes = 6;
    limits = ConnLimits(settings);
    std::vector<ConnLease> leases(4);
    const char* taken[] = {"10.0.0.1", "10.0.0.2", "2001:db8:1::1", "2001:db8:1:ffff::2"};
    for (std::size_t i = 0; i < leases.size(); ++i) {
        ASSERT_EQ(limits.initial(addr(taken[i]), true), InitialVerdict::Admit) << taken[i];
        // These fill two prefixes with 2 handshakes each, the per-prefix maximum: two addresses in
        // one /24 and two in one /48.
        limits.begin_handshake(leases[i], addr(taken[i]));
    }
    struct Case {
        const char* from;
        bool validated;
        InitialVerdict verdict;
        std::optional<HandshakeScope> full;
    };
    const Case cases[] = {
        {"10.0.0.200", true, InitialVerdict::Drop, HandshakeScope::Prefix},    // same /24
        {"10.0.0.200", false, InitialVerdict::Retry, HandshakeScope::Prefix},  // no place: prove it first
        {"10.0.1.1", true, InitialVerdict::Admit, std::nullopt},               // the next /24
        {"10.0.0.1", true, InitialVerdict::Drop, HandshakeScope::Address},     // narrowest full scope first
        {"2001:db8:1:8000::9", true, InitialVerdict::Drop, HandshakeScope::Prefix},  // same /48
        {"2001:db8:2::1", true, InitialVerdict::Admit, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(limits.initial(addr(c.from), c.validated), c.verdict) << c.from;
        EXPECT_EQ(limits.full_scope(addr(c.from)), c.full) << c.from;
    }
    EXPECT_TRUE(in_handshake_scope(HandshakeScope::Prefix, addr("10.0.0.200"), addr("10.0.0.1")));
    EXPECT_FALSE(in_handshake_scope(HandshakeScope::Address, addr("10.0.0.200"), addr("10.0.0.1")));
    limits.release(leases[0]);
    // With one of the two 10.0.0.x handshakes released, the /24 has a free place again.
    EXPECT_EQ(limits.initial(addr("10.0.0.200"), true), InitialVerdict::Admit);
    // leases[0] is released a second time here, and the count still ends at zero.
    for (auto& lease : leases) limits.release(lease);
    EXPECT_EQ(limits.handshakes(), 0u);
}

TEST_F(ConnLimitsTest, EveryPlaceComesBack) {
    auto mirror = SecretKey::generate().public_id();
    settings.privileged = {mirror};
    limits = ConnLimits(settings);
    EXPECT_FALSE(accept(stranger, "10.0.0.1"));
    EXPECT_FALSE(accept(stranger, "10.0.0.2"));
    EXPECT_FALSE(accept(mirror, "10.0.0.1"));
    ConnLease refused;
    // The handshake is begun without asking initial first; establish then refuses the stranger's
    // third connection.
    limits.begin_handshake(refused, addr("10.0.0.3"));
    EXPECT_TRUE(limits.establish(refused, stranger));  // over its quota: released at once
    ConnLease dial;
    EXPECT_FALSE(limits.dial(dial, SecretKey::generate().public_id()));
    held.push_back(dial);
    for (auto& lease : held) {
        limits.release(lease);
        limits.release(lease);  // idempotent
    }
    limits.release(refused);
    EXPECT_EQ(limits.connections(), 0u);
    EXPECT_EQ(limits.handshakes(), 0u);
    // All room is free again: the general scope takes its full 6.
    held.clear();
    const char* hosts[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"};
    // Filling all 6 general places again shows that no released lease left a place held.
    for (const char* host : hosts) EXPECT_FALSE(accept(SecretKey::generate().public_id(), host));
    EXPECT_EQ(accept(SecretKey::generate().public_id(), "10.0.0.7"), "too many connections");
}

}  // namespace
}  // namespace harlune::p2p
