#include "core/peers/node_key.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include "core/util/files.hpp"
#include "core/util/os_error.hpp"

namespace harlune {
namespace {

// Reads at most `cap` bytes; returns how many, or -errno.
long read_up_to(int fd, std::uint8_t* buf, std::size_t cap) {
    std::size_t got = 0;
    while (got < cap) {
        ssize_t n = ::read(fd, buf + got, cap - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

Result<p2p::SecretKey> create_node_key(const std::filesystem::path& path) {
    p2p::SecretKey key = p2p::SecretKey::generate();
    // The directories that hold a new name once the file exists: the file's own and every level
    // created for it, up to the first that was already there.
    std::vector<std::filesystem::path> to_sync{path.parent_path()};
    if (path.has_parent_path()) {
        std::error_code ec;
        for (auto dir = path.parent_path(); dir.has_relative_path() && !std::filesystem::exists(dir, ec);
             dir = dir.parent_path()) {
            to_sync.push_back(dir.parent_path());
        }
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return os_error(ec.value());
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return os_error(errno);
    const auto& bytes = key.bytes();
    std::size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The identity must survive a crash right after start-up: peers allow-list it.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return os_error(err);
    // The file's name is in its directory only once the directory is synced too.
    for (const auto& dir : to_sync) {
        if (auto synced = sync_directory(dir); !synced) return synced.error();
    }
    return key;
}

}  // namespace

Result<p2p::SecretKey> load_or_create_node_key(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return create_node_key(path);
        return os_error(errno);
    }
    // One byte more than a key tells a longer file apart without reading all of it.
    std::array<std::uint8_t, p2p::SecretKey::kSize + 1> buf{};
    long got = read_up_to(fd, buf.data(), buf.size());
    ::close(fd);
    if (got < 0) return os_error(static_cast<int>(-got));
    auto key = got == static_cast<long>(p2p::SecretKey::kSize)
                   ? p2p::SecretKey::from_bytes(std::span(buf.data(), p2p::SecretKey::kSize))
                   : std::nullopt;
    sodium_memzero(buf.data(), buf.size());  // the key lives on only in `key`, which wipes itself
    if (!key) return Error("bad key file");
    return *key;
}

}  // namespace harlune
