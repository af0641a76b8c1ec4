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
        root_ = fs::temp_directory_path() / ("harlune-hostdir-test-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        fs::permissions(root_, fs::perms::owner_all);
        fs::remove_all(root_);
    }
    fs::path root_;
    EndpointId id_ = SecretKey::generate().public_id();
};

TEST_F(HostDirectoryTest, PublishedAddressIsFoundAndUnspecifiedBecomesLoopback) {
    auto dir = HostDirectory::open(root_ / "peers");
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    EXPECT_EQ(fs::status(root_ / "peers").permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(dir->publish(id_, {ip::address_v4::any(), 4433}).ok());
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
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir->publish(id_, {ip::make_address_v4("127.0.0.1"), 1000}).ok());
    ASSERT_TRUE(dir->publish(id_, {ip::make_address_v4("127.0.0.1"), 2000}).ok());  // restarted elsewhere
    dir->remove(id_, {ip::make_address_v4("127.0.0.1"), 1000});
    EXPECT_TRUE(dir->lookup(id_).has_value());
    dir->remove(id_, {ip::make_address_v4("127.0.0.1"), 2000});
    EXPECT_FALSE(dir->lookup(id_).has_value());
}

TEST_F(HostDirectoryTest, MalformedFilesAreNotAddresses) {
    auto dir = HostDirectory::open(root_);
    ASSERT_TRUE(dir.ok());
    const std::string contents[] = {"", "\n", "garbage\n", "127.0.0.1:0\n", std::string(200, '1')};
    for (const auto& content : contents) {
        std::ofstream(root_ / id_.to_text()) << content;
        EXPECT_FALSE(dir->lookup(id_).has_value()) << content;
    }
}

TEST_F(HostDirectoryTest, UnsafeDirectoryIsRefused) {
    fs::create_directories(root_ / "open");
    ::chmod((root_ / "open").c_str(), 0777);
    auto open = HostDirectory::open(root_ / "open");
    ASSERT_FALSE(open.ok());
    EXPECT_NE(open.error().message.find("writable by every user"), std::string::npos);
    std::ofstream(root_ / "file") << "x";
    EXPECT_FALSE(HostDirectory::open(root_ / "file").ok());
}

}  // namespace
}  // namespace harlune::p2p
