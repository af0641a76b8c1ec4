/*
 * Tests the text parsers of the p2p settings: one socket address, a comma-separated list of
 * id@address hints, and endpoint options read from the three HARLUNE_P2P_* environment variables,
 * plus how a refusal is carried out as a harlune::Error. The environment is process-wide, so
 * EnvironmentTest unsets all three variables after every test, and the defaults test also calls
 * TearDown first to begin with none set.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/p2p/settings.hpp"

namespace harlune::p2p {
namespace {

// The id half of every hint; the hint test expects to_text of the parsed id to give back exactly
// this text.
constexpr const char* kId = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

TEST(SocketAddressText, ParserCases) {
    struct Case {
        const char* text;
        // Accepted texts must round-trip through address_text unchanged, so IPv6 keeps its
        // brackets, e.g. "[::]:65535".
        const char* expected;  // address_text of the result; nullptr: refused
    };
    const Case cases[] = {
        {"127.0.0.1:7000", "127.0.0.1:7000"},
        {"0.0.0.0:0", "0.0.0.0:0"},
        {"[::1]:7000", "[::1]:7000"},
        {"[::]:65535", "[::]:65535"},
        {"127.0.0.1", nullptr},
        {"127.0.0.1:", nullptr},
        {"127.0.0.1:65536", nullptr},
        {"127.0.0.1:+1", nullptr},
        {"127.0.0.1:1 ", nullptr},
        {"localhost:7000", nullptr},  // names would need a resolver
        {"::1:7000", nullptr},
        {"[::1]", nullptr},
        {"[::1]7000", nullptr},
        {"", nullptr},
    };
    // Refused cases check only that no value came back; the error text is not compared here.
    for (const auto& c : cases) {
        auto address = parse_socket_address(c.text);
        if (c.expected == nullptr) {
            EXPECT_FALSE(address.has_value()) << c.text;
        } else {
            ASSERT_TRUE(address.has_value()) << c.text;
            EXPECT_EQ(address_text(*address), c.expected);
        }
    }
}

TEST(AddressHints, ListIsReadInOrderAndBlanksAreSkipped) {
    // A leading space, an empty entry between two commas and a trailing space: exactly two hints
    // should come out, in the order written.
    std::string text = std::string(" ") + kId + "@127.0.0.1:1, ," + kId + "@[::1]:2 ";
    auto hints = parse_address_hints(text);
    ASSERT_TRUE(hints.has_value()) << hints.error().message;
    ASSERT_EQ(hints->size(), 2u);
    EXPECT_EQ((*hints)[0].id.to_text(), kId);
    EXPECT_EQ(address_text((*hints)[0].address), "127.0.0.1:1");
    EXPECT_EQ(address_text((*hints)[1].address), "[::1]:2");
    // Empty text is not an error; it yields an empty list.
    EXPECT_TRUE(parse_address_hints("").has_value());
}

TEST(AddressHints, BadEntryIsNamed) {
    const std::string bad[] = {
        "nonsense",
        std::string(kId) + "@127.0.0.1:0",  // port 0 cannot be dialled
        std::string(kId) + "127.0.0.1:1",   // no @
        "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A@127.0.0.1:1",  // upper case
    };
    for (const auto& entry : bad) {
        auto hints = parse_address_hints(entry);
        ASSERT_FALSE(hints.has_value()) << entry;
        // The error must quote the whole offending entry, so a user can find it in a long list.
        EXPECT_NE(hints.error().message.find(entry), std::string::npos) << hints.error().message;
    }
}

class EnvironmentTest : public ::testing::Test {
  protected:
    // Unsetting here keeps a value set by one test from reaching the next, since setenv changes
    // the whole process.
    void TearDown() override {
        ::unsetenv("HARLUNE_P2P_BIND");
        ::unsetenv("HARLUNE_P2P_ADDRS");
        ::unsetenv("HARLUNE_P2P_DIR");
    }
};

TEST_F(EnvironmentTest, DefaultsWithoutVariables) {
    TearDown();
    auto options = endpoint_options_from_env();
    ASSERT_TRUE(options.has_value());
    // Without HARLUNE_P2P_BIND the bind address is every IPv4 interface with port 0.
    EXPECT_EQ(address_text(options->bind), "0.0.0.0:0");
    EXPECT_TRUE(options->hints.empty());
    EXPECT_EQ(options->directory, default_directory());
}

TEST_F(EnvironmentTest, VariablesOverrideDefaults) {
    ::setenv("HARLUNE_P2P_BIND", "127.0.0.1:4433", 1);
    ::setenv("HARLUNE_P2P_ADDRS", (std::string(kId) + "@127.0.0.1:5000").c_str(), 1);
    ::setenv("HARLUNE_P2P_DIR", "", 1);
    auto options = endpoint_options_from_env();
    ASSERT_TRUE(options.has_value()) << options.error().message;
    EXPECT_EQ(address_text(options->bind), "127.0.0.1:4433");
    ASSERT_EQ(options->hints.size(), 1u);
    EXPECT_TRUE(options->directory.empty());  // set but empty: no directory
}

TEST_F(EnvironmentTest, MalformedVariableIsAnErrorNamingIt) {
    ::setenv("HARLUNE_P2P_BIND", "somewhere", 1);
    // An unparsable bind value fails the whole call, and the message names the variable.
    auto options = endpoint_options_from_env();
    ASSERT_FALSE(options.has_value());
    EXPECT_NE(options.error().message.find("HARLUNE_P2P_BIND"), std::string::npos);
    ::unsetenv("HARLUNE_P2P_BIND");
    ::setenv("HARLUNE_P2P_ADDRS", "x@1.2.3.4:5", 1);
    // With the bind variable unset again, only the hints variable can be the cause; "x" is not a
    // valid id.
    options = endpoint_options_from_env();
    ASSERT_FALSE(options.has_value());
    EXPECT_NE(options.error().message.find("HARLUNE_P2P_ADDRS"), std::string::npos);
}

TEST_F(EnvironmentTest, RefusalCarriedOutOfTheLayerKeepsItsTextAndCode) {
    ::setenv("HARLUNE_P2P_BIND", "somewhere", 1);
    auto options = endpoint_options_from_env();
    ASSERT_FALSE(options.has_value());
    // to_error keeps the message, adds no causes and maps the refusal to the InvalidArgument code.
    const harlune::Error carried = to_error(options.error());
    EXPECT_EQ(carried.message, options.error().message);
    EXPECT_TRUE(carried.causes.empty());
    EXPECT_EQ(carried.code, static_cast<int>(Errc::InvalidArgument));
    // Context added further up keeps the code of the failure underneath.
    EXPECT_EQ(carried.context("starting p2p").code, static_cast<int>(Errc::InvalidArgument));
    // With no causes and no context, the debug form is the bare message.
    EXPECT_EQ(carried.debug_form(), options.error().message);
}

}  // namespace
}  // namespace harlune::p2p
