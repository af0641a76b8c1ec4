#include <gtest/gtest.h>

#include "core/p2p/address_book.hpp"

namespace harlune::p2p {
namespace {

namespace ip = boost::asio::ip;
using Addresses = std::vector<ip::udp::endpoint>;

ip::udp::endpoint at(unsigned short port) {
    return {ip::make_address_v4("127.0.0.1"), port};
}

EndpointId fresh_id() {
    return SecretKey::generate().public_id();
}

TEST(AddressBookTest, LatestAddressComesFirstWithoutDuplicates) {
    AddressBook book;
    auto id = fresh_id();
    book.add_proven(id, at(1));
    book.add_proven(id, at(2));
    book.add_proven(id, at(1));
    EXPECT_EQ(book.proven(id), (Addresses{at(1), at(2)}));
    EXPECT_TRUE(book.proven(fresh_id()).empty());
}

TEST(AddressBookTest, KeepsAFewAddressesPerId) {
    AddressBook book;
    auto id = fresh_id();
    for (unsigned short p = 1; p <= AddressBook::kPerId + 3; ++p) book.add_proven(id, at(p));
    auto addresses = book.proven(id);
    ASSERT_EQ(addresses.size(), AddressBook::kPerId);
    EXPECT_EQ(addresses.front(), at(AddressBook::kPerId + 3));
}

TEST(AddressBookTest, ForgetsTheIdUsedLeastRecently) {
    AddressBook book;
    std::vector<EndpointId> ids;
    for (std::size_t i = 0; i < AddressBook::kMaxIds; ++i) {
        ids.push_back(fresh_id());
        book.add_proven(ids.back(), at(1));
    }
    book.add_proven(ids[0], at(2));  // ids[0] is fresh again; ids[1] is now the oldest
    auto newcomer = fresh_id();
    book.add_proven(newcomer, at(3));
    EXPECT_EQ(book.proven_ids(), AddressBook::kMaxIds);
    EXPECT_TRUE(book.proven(ids[1]).empty());
    EXPECT_FALSE(book.proven(ids[0]).empty());
    EXPECT_FALSE(book.proven(newcomer).empty());
}

// A third party names four bogus addresses for the peer, as many as the dialler has places: whatever
// the node knows from a better source is still dialled, first, and the hints only fill free places.
TEST(AddressBookTest, HeardAddressesNeverDisplaceBetterOnes) {
    struct Case {
        const char* name;
        bool configured, listed, proven;
        Addresses expected;
    };
    const Case cases[] = {
        {"nothing better", false, false, false, {at(104), at(103), at(102), at(101)}},
        {"configured", true, false, false, {at(1), at(104), at(103), at(102)}},
        {"listed", false, true, false, {at(2), at(104), at(103), at(102)}},
        {"proven", false, false, true, {at(3), at(104), at(103), at(102)}},
        {"all three", true, true, true, {at(1), at(2), at(3), at(104)}},
    };
    for (const Case& c : cases) {
        AddressBook book;
        auto id = fresh_id();
        auto attacker = fresh_id();
        std::vector<AddressHint> configured{{fresh_id(), at(9)}};  // another id's hint is not used
        if (c.configured) configured.push_back({id, at(1)});
        std::optional<ip::udp::endpoint> listed;
        if (c.listed) listed = at(2);
        if (c.proven) book.add_proven(id, at(3));
        for (unsigned short p = 101; p <= 104; ++p) book.add_heard(attacker, id, at(p));
        EXPECT_EQ(book.candidates(id, configured, listed, 4), c.expected) << c.name;
    }
}

TEST(AddressBookTest, BetterAddressesAreAllTriedEvenBeyondTheDialPlaces) {
    AddressBook book;
    auto id = fresh_id();
    std::vector<AddressHint> configured{{id, at(1)}, {id, at(2)}};
    for (unsigned short p = 3; p <= 6; ++p) book.add_proven(id, at(p));
    book.add_heard(fresh_id(), id, at(7));
    EXPECT_EQ(book.candidates(id, configured, at(8), 4),
              (Addresses{at(1), at(2), at(8), at(6), at(5), at(4), at(3)}));
}

TEST(AddressBookTest, HeardAddressesTakeTurnsBySourceAfterThePeersOwnWord) {
    AddressBook book;
    auto id = fresh_id();
    auto chatty = fresh_id();
    auto quiet = fresh_id();
    for (unsigned short p = 11; p <= 14; ++p) book.add_heard(chatty, id, at(p));
    book.add_heard(quiet, id, at(21));
    book.add_heard(id, id, at(31));  // the peer about itself
    EXPECT_EQ(book.heard(id), (Addresses{at(31), at(21), at(14), at(13), at(12), at(11)}));
    EXPECT_EQ(book.candidates(id, {}, std::nullopt, 3), (Addresses{at(31), at(21), at(14)}));
}

TEST(AddressBookTest, OneSourceCannotFillTheHeardTable) {
    AddressBook book;
    auto chatty = fresh_id();
    auto other = fresh_id();
    auto peer = fresh_id();
    book.add_heard(other, peer, at(1));
    std::vector<EndpointId> named;
    for (std::size_t i = 0; i < AddressBook::kHeardPerSource + 10; ++i) {
        named.push_back(fresh_id());
        book.add_heard(chatty, named.back(), at(2));
    }
    EXPECT_EQ(book.heard_from(chatty), AddressBook::kHeardPerSource);
    EXPECT_EQ(book.heard_pairs(), AddressBook::kHeardPerSource + 1);
    EXPECT_TRUE(book.heard(named.front()).empty());  // the source's oldest went first
    EXPECT_EQ(book.heard(named.back()), (Addresses{at(2)}));
    EXPECT_EQ(book.heard(peer), (Addresses{at(1)}));
}

TEST(AddressBookTest, HeardTableIsBoundedInAllAndForgetsTheOldestFirst) {
    AddressBook book;
    auto first_source = fresh_id();
    auto first_peer = fresh_id();
    book.add_heard(first_source, first_peer, at(1));
    auto proven_peer = fresh_id();
    book.add_proven(proven_peer, at(5));
    auto peer = fresh_id();
    for (std::size_t i = 0; i < AddressBook::kHeardPairs; ++i) book.add_heard(fresh_id(), peer, at(2));
    EXPECT_EQ(book.heard_pairs(), AddressBook::kHeardPairs);
    EXPECT_TRUE(book.heard(first_peer).empty());
    EXPECT_EQ(book.heard_from(first_source), 0u);
    EXPECT_EQ(book.proven(proven_peer), (Addresses{at(5)}));  // hearsay never pushes out proven ones
}

// The primary of a mirror is a kept id (allowlisted). Strangers complete handshakes with fresh keys,
// far more than the book holds ids: the primary's proven address stays.
TEST(AddressBookTest, KeptIdKeepsItsProvenAddressThroughAFloodOfFreshKeys) {
    auto primary = fresh_id();
    AddressBook book({primary});
    book.add_proven(primary, at(1));
    for (std::size_t i = 0; i < AddressBook::kMaxIds + 100; ++i) book.add_proven(fresh_id(), at(2));
    EXPECT_EQ(book.proven(primary), (Addresses{at(1)}));
    EXPECT_EQ(book.proven_ids(), AddressBook::kMaxIds + 1);  // the strangers stay bounded
}

// Fresh ids each pass a full load of hints (66 x 64, beyond the heard table): what the primary said
// about itself and what a bootstrap peer said about it stay, and the strangers' pairs stay bounded.
TEST(AddressBookTest, KeptIdKeepsWhatKeptIdsSaidAboutItWhileFreshSourcesFloodTheHeardTable) {
    auto primary = fresh_id();
    auto bootstrap = fresh_id();
    AddressBook book({primary, bootstrap});
    book.add_heard(primary, primary, at(1));
    book.add_heard(bootstrap, primary, at(2));
    for (int s = 0; s < 66; ++s) {
        auto source = fresh_id();
        for (std::size_t i = 0; i < AddressBook::kHeardPerSource; ++i)
            book.add_heard(source, fresh_id(), at(3));
    }
    EXPECT_EQ(book.heard(primary), (Addresses{at(1), at(2)}));
    EXPECT_EQ(book.candidates(primary, {}, std::nullopt, 4), (Addresses{at(1), at(2)}));
    EXPECT_EQ(book.heard_pairs(), AddressBook::kHeardPairs + 2);
}

// A quiet source said a little long ago; fresh sources then say as much as each may until the table
// is full and beyond. The table makes room from the sources that said most, not from the quiet one.
TEST(AddressBookTest, FullHeardTableForgetsFromTheSourcesThatSaidMost) {
    AddressBook book;
    auto quiet = fresh_id();
    std::vector<EndpointId> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(fresh_id());
        book.add_heard(quiet, peers.back(), at(1));
    }
    for (int s = 0; s < 66; ++s) {
        auto source = fresh_id();
        for (std::size_t i = 0; i < AddressBook::kHeardPerSource; ++i)
            book.add_heard(source, fresh_id(), at(3));
    }
    EXPECT_EQ(book.heard_pairs(), AddressBook::kHeardPairs);
    EXPECT_EQ(book.heard_from(quiet), 3u);
    for (const auto& p : peers) EXPECT_EQ(book.heard(p), (Addresses{at(1)}));
}

TEST(AddressBookTest, UnusableAddressesAreIgnored) {
    AddressBook book;
    auto id = fresh_id();
    book.add_proven(id, {ip::address_v4::any(), 7});
    book.add_heard(fresh_id(), id, at(0));
    std::vector<AddressHint> configured{{id, {ip::address_v4::any(), 8}}};
    EXPECT_TRUE(book.candidates(id, configured, std::nullopt, 4).empty());
    EXPECT_EQ(book.proven_ids(), 0u);
    EXPECT_EQ(book.heard_pairs(), 0u);
}

}  // namespace
}  // namespace harlune::p2p
