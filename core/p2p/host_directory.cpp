/*
 * Publishes, reads and withdraws one small address file per endpoint id inside a directory that
 * open first checks is owned by the effective user and is not writable by its group or by others.
 * publish turns the bound address into a reachable one, writes it to an exclusively created
 * temporary file and renames that over the final name, so a reader sees either the old file or the
 * complete new one. lookup reads the file back through parse_socket_address. remove compares
 * lookup's answer with what publish would have written before it unlinks anything.
 */
#include "core/p2p/host_directory.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/p2p/settings.hpp"

namespace harlune::p2p {
namespace {

namespace ip = boost::asio::ip;

Error io_error(const std::string& what, const std::filesystem::path& path, int err) {
    return make_error(Errc::Io, what + " " + path.string() + ": " + std::strerror(err));
}

// An unspecified bind address is reachable through the loopback address of its family.
ip::udp::endpoint reachable_address(const ip::udp::endpoint& bound) {
    ip::udp::endpoint reachable = bound;
    if (bound.address().is_unspecified()) {
        reachable.address(bound.address().is_v6() ? ip::address(ip::address_v6::loopback())
                                                  : ip::address(ip::address_v4::loopback()));
    }
    return reachable;
}

}  // namespace

Result<HostDirectory> HostDirectory::open(const std::filesystem::path& dir) {
    // EEXIST is tolerated, so an existing directory falls through to the checks below, which apply
    // to it whatever mode it was made with.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return io_error("cannot create directory", dir, errno);
    struct stat st {};
    // lstat does not follow a symlink, so a link placed at `dir` fails S_ISDIR and is refused.
    if (::lstat(dir.c_str(), &st) != 0) return io_error("cannot inspect directory", dir, errno);
    // Another user's directory, or one others may write to, would let them plant or withdraw addresses.
    auto refuse = [&dir](const std::string& why) {
        return make_error(Errc::Io, "peer directory " + dir.string() + " " + why +
                                        "; set HARLUNE_P2P_DIR to a directory of your own");
    };
    if (!S_ISDIR(st.st_mode)) return refuse("is not a directory");
    if (st.st_uid != ::geteuid()) return refuse("belongs to another user");
    if ((st.st_mode & S_IWOTH) != 0) return refuse("is writable by every user");
    if ((st.st_mode & S_IWGRP) != 0) return refuse("is writable by its group");
    return HostDirectory(dir);
}

Result<void> HostDirectory::publish(const EndpointId& id, const ip::udp::endpoint& bound) const {
    std::string text = address_text(reachable_address(bound)) + "\n";
    auto final_path = dir_ / id.to_text();
    // A random temporary name, created exclusively and never through a link.
    std::uint8_t nonce[8];
    randombytes_buf(nonce, sizeof nonce);
    // sodium_bin2hex writes a terminating NUL, hence 16 hex characters plus one.
    char nonce_hex[2 * sizeof nonce + 1];
    sodium_bin2hex(nonce_hex, sizeof nonce_hex, nonce, sizeof nonce);
    auto temp_path = dir_ / ("." + id.to_text() + "." + nonce_hex + ".tmp");
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return io_error("cannot create", temp_path, errno);
    // errno is saved before close can change it; a short write counts as failure.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    int err = errno;
    // A failing close also fails the publish, even after a complete write.
    ok = ::close(fd) == 0 && ok;
    // The rename replaces any earlier file for this id in one step.
    if (ok && ::rename(temp_path.c_str(), final_path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp_path.c_str());
        return io_error("cannot publish address in", final_path, err);
    }
    return {};
}

std::optional<ip::udp::endpoint> HostDirectory::lookup(const EndpointId& id) const {
    auto path = dir_ / id.to_text();
    // With O_NONBLOCK, opening a FIFO planted under this name returns at once, and its read then
    // yields nothing usable.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // The buffer is one byte larger than the accepted size: a 129-byte read means the file is too
    // long and is rejected.
    char buf[129];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0 || n > 128) return std::nullopt;
    std::string_view text(buf, static_cast<std::size_t>(n));
    // Only a single trailing newline is dropped; any other stray byte makes the parse fail.
    if (text.back() == '\n') text.remove_suffix(1);
    auto address = parse_socket_address(text);
    if (!address || address->port() == 0) return std::nullopt;
    return address;
}

void HostDirectory::remove(const EndpointId& id, const ip::udp::endpoint& bound) const {
    // The file holds the translated address, so bound [::]:5000 is compared as [::1]:5000. A
    // missing file gives nullopt, which never matches, so nothing is unlinked.
    if (lookup(id) == reachable_address(bound)) ::unlink((dir_ / id.to_text()).c_str());
}

}  // namespace harlune::p2p
