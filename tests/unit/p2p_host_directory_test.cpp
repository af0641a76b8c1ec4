/*
 * Tests a directory of per-endpoint address files: open checks the directory's owner and
 * permissions and creates it if missing, publish writes an endpoint's address into a file named by
 * its id, lookup reads it back, and remove clears it only when the address matches. Each test gets
 * a fresh directory under the system temp path and a newly generated id. Besides these calls,
 * tests read and write the files directly to check what publish leaves on disk and what lookup
 * rejects.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/p2p/host_directory.hpp"
#include "core/p2p/settings.hpp"

namespace harlune::p2p {
namespace {

namespace fs = std::filesystem;
namespace ip = boost::asio::ip;

class HostDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps concurrent test processes apart, and remove_all clears whatever an
        // earlier run with the same id left.
        root_ = fs::temp_directory_path() / ("harlune-hostdir-test-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        // Full owner permissions are restored on the root first so remove_all can descend into it.
        fs::permissions(root_, fs::perms::owner_all);
        fs::remove_all(root_);
    }
    fs::path root_;
    EndpointId id_ = SecretKey::generate().public_id();
};

TEST_F(HostDirectoryTest, PublishedAddressIsFoundAndUnspecifiedBecomesLoopback) {
    auto dir = HostDirectory::open(root_ / "peers");
    ASSERT_TRUE(dir.has_value()) << dir.error().message;
    // Masking with all leaves mode 0700: open created the missing directory for its owner only.
    EXPECT_EQ(fs::status(root_ / "peers").permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(dir->publish(id_, {ip::address_v4::any(), 4433}).has_value());
    auto found = dir->lookup(id_);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(address_text(*found), "127.0.0.1:4433");
    std::ifstream file(root_ / "peers" / id_.to_text());
    std::string content((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(content, "127.0.0.1:4433\n");
    // Only the final file remains: the temporary sibling was renamed.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "peers"), fs::directory_iterator()), 1);
}

TEST_F(HostDirectoryTest, RemoveLeavesAFileOfANewerEndpoint) {
    auto dir = HostDirectory::open(root_);
    ASSERT_TRUE(dir.has_value());
    ASSERT_TRUE(dir->publish(id_, {ip::make_address_v4("127.0.0.1"), 1000}).has_value());
    // The second publish replaces the file's content, so removing with the old port 1000 no longer
    // matches and the entry stays.
    ASSERT_TRUE(dir->publish(id_, {ip::make_address_v4("127.0.0.1"), 2000}));  // restarted elsewhere
    dir->remove(id_, {ip::make_address_v4("127.0.0.1"), 1000});
    EXPECT_TRUE(dir->lookup(id_).has_value());
    dir->remove(id_, {ip::make_address_v4("127.0.0.1"), 2000});
    EXPECT_FALSE(dir->lookup(id_).has_value());
}

TEST_F(HostDirectoryTest, MalformedFilesAreNotAddresses) {
    auto dir = HostDirectory::open(root_);
    ASSERT_TRUE(dir.has_value());
    // Empty, a bare newline, text that is no address, port zero, and 200 digits with no newline;
    // each write truncates the same file.
    const std::string contents[] = {"", "\n", "garbage\n", "127.0.0.1:0\n", std::string(200, '1')};
    for (const auto& content : contents) {
        std::ofstream(root_ / id_.to_text()) << content;
        EXPECT_FALSE(dir->lookup(id_).has_value()) << content;
    }
}

TEST_F(HostDirectoryTest, UnsafeDirectoryIsRefusedWithTheSettingToUseInstead) {
    struct Case {
        const char* name;
        mode_t mode;
        const char* why;
    };
    // 0703 and 0730 show that a write bit for others or group is refused even without read or
    // search bits.
    const Case cases[] = {
        {"open", 0777, "writable by every user"},
        {"world", 0703, "writable by every user"},
        {"group", 0770, "writable by its group"},
        {"group only", 0730, "writable by its group"},
    };
    for (const Case& c : cases) {
        fs::create_directories(root_ / c.name);
        ::chmod((root_ / c.name).c_str(), c.mode);
        auto open = HostDirectory::open(root_ / c.name);
        ASSERT_FALSE(open.has_value()) << c.name;
        EXPECT_NE(open.error().message.find(c.why), std::string::npos) << open.error().message;
        EXPECT_NE(open.error().message.find("set HARLUNE_P2P_DIR"), std::string::npos)
            << open.error().message;
    }
    fs::create_directories(root_ / "readable");
    ::chmod((root_ / "readable").c_str(), 0755);
    EXPECT_TRUE(HostDirectory::open(root_ / "readable").has_value());
    std::ofstream(root_ / "file") << "x";
    // A regular file is refused as well.
    EXPECT_FALSE(HostDirectory::open(root_ / "file").has_value());
}

TEST_F(HostDirectoryTest, AnotherUsersDirectoryIsRefusedWithTheSettingToUseInstead) {
    fs::path theirs = "/";  // owned by root: another user's unless the test runs as root
    // Under root, "/" belongs to the caller, so a subdirectory is handed to uid and gid 65534
    // instead; chown needs that privilege.
    if (::geteuid() == 0) {
        theirs = root_ / "theirs";
        fs::create_directories(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    }
    auto open = HostDirectory::open(theirs);
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error().message,
              "peer directory " + theirs.string() +
                  " belongs to another user; set HARLUNE_P2P_DIR to a directory of your own");
}

}  // namespace
}  // namespace harlune::p2p
