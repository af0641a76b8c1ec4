/*
 * Checks endpoint id text and secret keys against libsodium and a fixed seed and public key pair.
 * parse_endpoint_id gets hand-made strings and a key moved off the main subgroup. It must refuse
 * upper case, wrong lengths, white space, non-hex digits, small-order, non-canonical and
 * off-subgroup points, and to_text must give the parsed text back. SecretKey::from_bytes must take
 * exactly 32 bytes, derive the listed public key from the seed and return that seed from bytes().
 * hex wraps sodium_bin2hex, and torsioned_key builds the off-subgroup key with
 * crypto_core_ed25519_add.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "core/p2p/endpoint_id.hpp"

namespace harlune::p2p {
namespace {

// RFC 8032, section 7.1, test 1.
constexpr const char* kRfcSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr const char* kRfcPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

std::string upper(std::string s) {
    // Casting to unsigned char first keeps std::toupper defined for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string hex(const unsigned char* bytes, std::size_t n) {
    // sodium_bin2hex writes 2n digits plus a terminating NUL, so the buffer is one longer and
    // pop_back drops the NUL: 32 bytes give 65 characters, then 64.
    std::string out(2 * n + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, n);
    out.pop_back();
    return out;
}

// The RFC key moved off the main subgroup by adding a point of order 8.
std::string torsioned_key() {
    unsigned char pk[32], order8[32], sum[32];
    sodium_hex2bin(pk, 32, kRfcPublic, 64, nullptr, nullptr, nullptr);
    sodium_hex2bin(order8, 32, "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", 64,
                   nullptr, nullptr, nullptr);
    // A failed addition yields an empty string, which the test below turns into a skip instead of
    // a failure.
    if (crypto_core_ed25519_add(sum, pk, order8) != 0) return {};
    return hex(sum, 32);
}

TEST(EndpointIdText, ParserCases) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {kRfcPublic, true},
        {upper(kRfcPublic), false},                      // upper case is not the text form
        {std::string(kRfcPublic).substr(0, 63), false},  // one digit short
        {std::string(kRfcPublic) + "0", false},          // one digit long
        {"", false},
        {" " + std::string(kRfcPublic).substr(1), false},                             // white space
        {std::string(kRfcPublic).substr(0, 63) + "g", false},                         // not hex
        {"0100000000000000000000000000000000000000000000000000000000000000", false},  // identity: small order
        {std::string(64, '0'), false},                                                // order 4
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p: not canonical
        {"0200000000000000000000000000000000000000000000000000000000000000",
         false},  // y = 2: not a point of the main subgroup
    };
    for (const auto& c : cases) {
        // The quotes around the text keep the empty and white-space cases readable in a failure
        // message.
        EXPECT_EQ(parse_endpoint_id(c.text).has_value(), c.valid) << '"' << c.text << '"';
    }
}

TEST(EndpointIdText, KeyOutsideTheMainSubgroupIsRefused) {
    auto key = torsioned_key();
    if (key.empty()) GTEST_SKIP() << "libsodium refused to build the torsioned point";
    EXPECT_FALSE(parse_endpoint_id(key).has_value());
}

TEST(EndpointIdText, TextRoundTrips) {
    auto id = parse_endpoint_id(kRfcPublic);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->to_text(), kRfcPublic);
    auto generated = SecretKey::generate().public_id();
    // A random key checks the round trip beyond the fixed pair, comparing whole ids.
    EXPECT_EQ(parse_endpoint_id(generated.to_text()), generated);
}

TEST(SecretKeyTest, PublicIdIsTheEd25519PublicKeyOfTheSeed) {
    unsigned char seed[32];
    sodium_hex2bin(seed, 32, kRfcSeed, 64, nullptr, nullptr, nullptr);
    auto key = SecretKey::from_bytes(seed);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->public_id().to_text(), kRfcPublic);
    // bytes() gives back the 32-byte seed itself, not a derived or expanded key.
    EXPECT_EQ(hex(key->bytes().data(), 32), kRfcSeed);
}

TEST(SecretKeyTest, OnlyThirtyTwoBytesMakeAKey) {
    unsigned char bytes[33] = {};
    // One buffer serves every case; only the length passed differs between them.
    EXPECT_FALSE(SecretKey::from_bytes({bytes, 31}).has_value());
    EXPECT_FALSE(SecretKey::from_bytes({bytes, 33}).has_value());
    EXPECT_FALSE(SecretKey::from_bytes({bytes, 0}).has_value());
    EXPECT_TRUE(SecretKey::from_bytes({bytes, 32}).has_value());
}

TEST(SecretKeyTest, GeneratedKeysDiffer) {
    EXPECT_NE(SecretKey::generate().public_id(), SecretKey::generate().public_id());
}

}  // namespace
}  // namespace harlune::p2p
