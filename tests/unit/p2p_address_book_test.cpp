#include <gtest/gtest.h>

#include "core/p2p/address_book.hpp"

namespace harlune::p2p {
namespace {

namespace ip = boost::asio::ip;

ip::udp::endpoint at(unsigned short port) {
    return {ip::make_address_v4("127.0.0.1"), port};
}

TEST(AddressBookTest, LatestAddressComesFirstWithoutDuplicates) {
    AddressBook book;
    auto id = SecretKey::generate().public_id();
    book.add(id, at(1));
    book.add(id, at(2));
    book.add(id, at(1));
    EXPECT_EQ(book.lookup(id), (std::vector<ip::udp::endpoint>{at(1), at(2)}));
    EXPECT_TRUE(book.lookup(SecretKey::generate().public_id()).empty());
}

TEST(AddressBookTest, KeepsAFewAddressesPerId) {
    AddressBook book;
    auto id = SecretKey::generate().public_id();
    for (unsigned short p = 1; p <= AddressBook::kPerId + 3; ++p) book.add(id, at(p));
    auto addresses = book.lookup(id);
    ASSERT_EQ(addresses.size(), AddressBook::kPerId);
    EXPECT_EQ(addresses.front(), at(AddressBook::kPerId + 3));
}

TEST(AddressBookTest, ForgetsTheIdUsedLeastRecently) {
    AddressBook book;
    std::vector<EndpointId> ids;
    for (std::size_t i = 0; i < AddressBook::kMaxIds; ++i) {
        ids.push_back(SecretKey::generate().public_id());
        book.add(ids.back(), at(1));
    }
    book.add(ids[0], at(2));  // ids[0] is fresh again; ids[1] is now the oldest
    auto newcomer = SecretKey::generate().public_id();
    book.add(newcomer, at(3));
    EXPECT_EQ(book.size(), AddressBook::kMaxIds);
    EXPECT_TRUE(book.lookup(ids[1]).empty());
    EXPECT_FALSE(book.lookup(ids[0]).empty());
    EXPECT_FALSE(book.lookup(newcomer).empty());
}

}  // namespace
}  // namespace harlune::p2p
