/*
 * Checks that the node key is created once as a 32-byte file readable only by its owner and then
 * reused, that a key file of any other length or an unreadable path gives an error and leaves the
 * path as it was, that the world topic is the SHA-256 of a fixed prefix joined to the world id,
 * and that endpoint-id parsing drops what does not parse while keeping order and duplicates.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/peers/node_key.hpp"
#include "core/shell/p2p_start.hpp"
#include "core/util/hex.hpp"
#include "test_util/process.hpp"
#include "test_util/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace harlune;
using harlune::test::read_file;
using harlune::test::TempDir;
using harlune::test::write_file;

// The parent directories "deep" and "data" do not exist yet, so the first call must create them.
// The second call must read the same 32 bytes back, which the equal public ids and byte arrays
// show.
TEST(NodeKey, FirstUseCreatesAnOwnerOnlyFileAndLaterUsesKeepIt) {
    TempDir dir;
    fs::path path = dir.path() / "deep" / "data" / "node.key";
    auto first = load_or_create_node_key(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(fs::file_size(path), 32u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits, so any type or setuid bits cannot make the
    // comparison fail.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto second = load_or_create_node_key(path);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->public_id().to_text(), second->public_id().to_text());
    EXPECT_EQ(first->bytes(), second->bytes());
}

TEST(NodeKey, AnyOtherLengthIsABadKeyFileAndStaysUnchanged) {
    // The lengths sit on both sides of 32 and include an empty file. Reading the file back
    // afterwards shows that a bad key is reported, not replaced with a fresh one.
    for (std::size_t len : {0u, 31u, 33u, 100u}) {
        TempDir dir;
        fs::path path = dir.path() / "node.key";
        std::string bytes(len, '\x07');
        write_file(path, bytes);
        auto key = load_or_create_node_key(path);
        ASSERT_FALSE(key) << len;
        EXPECT_EQ(key.error().message, "bad key file");
        EXPECT_EQ(read_file(path), bytes);
    }
}

TEST(NodeKey, AnUnreadableFileIsAnErrorAndNoKeyIsMade) {
    TempDir dir;
    fs::path path = dir.path() / "node.key";
    fs::create_directories(path);  // a directory of that name cannot be read as a file
    auto key = load_or_create_node_key(path);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message, "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(path));
}

TEST(WorldTopic, IsTheDigestOfThePrefixAndTheWorldId) {
    // SHA-256("harlune-world/") and SHA-256("harlune-world/harlune-world").
    EXPECT_EQ(hex_lower(world_topic("")), hex_lower(sha256("harlune-world/")));
    // An empty world id still hashes the prefix with its trailing slash, so no two ids share a
    // topic through the separator.
    EXPECT_EQ(hex_lower(world_topic("harlune-world")), hex_lower(sha256("harlune-world/harlune-world")));
    EXPECT_NE(world_topic("a"), world_topic("b"));
}

TEST(ParseEndpointIds, KeepsTheIdsThatParseInOrder) {
    auto a = p2p::SecretKey::generate().public_id().to_text();
    auto b = p2p::SecretKey::generate().public_id().to_text();
    std::string upper = a;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Of the six inputs, "nonsense", the upper-cased id and the id with a leading space are
    // dropped. The three kept are b, a, b in input order, with the repeated b left in.
    auto ids = parse_endpoint_ids({b, "nonsense", upper, " " + a, a, b});
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0].to_text(), b);
    EXPECT_EQ(ids[1].to_text(), a);
    EXPECT_EQ(ids[2].to_text(), b);
}
