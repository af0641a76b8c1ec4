// A fresh mirror daemon catching up a primary daemon's journal, measured from outside: two
// harlune-sidecar processes on loopback, the primary started on a journal of ENTRIES request-style
// entries (see mirror_catchup_journal.hpp), then the mirror on an empty data directory.
//
//   mirror_catchup_daemons [ENTRIES] [DIR] [DAEMON]   (defaults: 1000000, ./bench-daemons,
//                                                      harlune-sidecar next to this program)
//
// Prints, from the same run:
// - the catch-up from the mirror's spawn until its journal is byte for byte the primary's (checked), and
//   the daemon's own figure (its "mirror: caught up with ..., {} ms after start" line);
// - as its baseline, the primary's start-up on the same journal (spawn until it serves: replay and
//   chain check of every entry);
// - the peak resident memory of both processes (ru_maxrss after they ended on Ctrl-C): the mirror's
//   next to the primary's for the same journal.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/mirror_catchup_journal.hpp"
#include "core/p2p/endpoint_id.hpp"
#include "tests/test_util/files.hpp"
#include "tests/test_util/peer_nodes.hpp"

extern char** environ;

using namespace harlune;
namespace fs = std::filesystem;

namespace {

double seconds_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// One daemon process: its environment is this one's without HARLUNE_* plus the peer settings; its
// output goes to files in its directory.
class Daemon {
  public:
    Daemon(const fs::path& program, const fs::path& dir, const fs::path& p2p_dir) : dir_(dir) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "HARLUNE_", 8) != 0) env.emplace_back(*e);
        }
        env.emplace_back("HARLUNE_P2P_BIND=127.0.0.1:0");
        env.push_back("HARLUNE_P2P_DIR=" + p2p_dir.string());
        std::vector<char*> envp;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string name = program.string();
        char* argv[] = {name.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        posix_spawn_file_actions_addopen(&fa, 1, (dir / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&fa, 2, (dir / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (posix_spawn(&pid_, name.c_str(), &fa, nullptr, argv, envp.data()) != 0) {
            std::fprintf(stderr, "cannot start %s\n", name.c_str());
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Daemon() {
        if (!ended_) {
            ::kill(pid_, SIGKILL);
            stop();
        }
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    std::string out() const { return test::read_file(dir_ / ".stdout"); }

    // Ctrl-C, then the peak resident memory in MiB.
    double stop() {
        ::kill(pid_, SIGINT);
        int status = 0;
        rusage usage{};
        ::wait4(pid_, &status, 0, &usage);
        ended_ = true;
        return static_cast<double>(usage.ru_maxrss) / 1024.0;
    }

  private:
    fs::path dir_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

bool wait_for(const std::function<bool()>& pred, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::uint64_t size_of(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t n =
        argc > 1 ? std::max<std::uint64_t>(1, std::strtoull(argv[1], nullptr, 10)) : 1000000;
    const fs::path root = fs::absolute(argc > 2 ? argv[2] : "bench-daemons");
    const fs::path daemon =
        argc > 3 ? fs::absolute(argv[3]) : fs::absolute(fs::path(argv[0])).parent_path() / "harlune-sidecar";
    fs::remove_all(root);
    const fs::path primary_dir = root / "primary";
    const fs::path mirror_dir = root / "mirror";
    const fs::path p2p_dir = root / "p2p";
    fs::create_directories(p2p_dir);
    fs::permissions(p2p_dir, fs::perms::owner_all);
    const p2p::SecretKey primary_key = p2p::SecretKey::generate();
    const p2p::SecretKey mirror_key = p2p::SecretKey::generate();
    const std::string primary_id = primary_key.public_id().to_text();
    test::make_node(primary_dir, primary_key, "primary", mirror_key.public_id().to_text());
    test::make_node(mirror_dir, mirror_key, "mirror", primary_id);
    const fs::path primary_journal = primary_dir / "data" / "journal.jsonl";
    const fs::path mirror_journal = mirror_dir / "data" / "journal.jsonl";
    if (!bench::write_journal(primary_journal, n, bench::Style::Requests)) {
        std::fprintf(stderr, "cannot write %s\n", primary_journal.c_str());
        return 1;
    }
    const std::uint64_t journal_bytes = size_of(primary_journal);
    std::printf("journal: %llu request-style entries, %.1f MiB; daemon %s\n",
                static_cast<unsigned long long>(n), journal_bytes / 1048576.0, daemon.c_str());

    const auto p0 = std::chrono::steady_clock::now();
    Daemon primary(daemon, primary_dir, p2p_dir);
    if (!wait_for([&] { return fs::exists(p2p_dir / primary_id); }, std::chrono::seconds(600))) {
        std::fprintf(stderr, "the primary did not start\n");
        return 1;
    }
    const double primary_start_s = seconds_between(p0, std::chrono::steady_clock::now());

    const auto m0 = std::chrono::steady_clock::now();
    Daemon mirror(daemon, mirror_dir, p2p_dir);
    if (!wait_for([&] { return size_of(mirror_journal) >= journal_bytes; }, std::chrono::seconds(900))) {
        std::fprintf(stderr, "the mirror did not catch up: %llu of %llu bytes\n",
                     static_cast<unsigned long long>(size_of(mirror_journal)),
                     static_cast<unsigned long long>(journal_bytes));
        return 1;
    }
    const double catchup_s = seconds_between(m0, std::chrono::steady_clock::now());
    if (test::read_file(mirror_journal) != test::read_file(primary_journal)) {
        std::fprintf(stderr, "the mirror's journal differs from the primary's\n");
        return 1;
    }
    std::string told;
    wait_for(
        [&] {
            const std::string out = mirror.out();
            const std::size_t at = out.find("mirror: caught up with ");
            if (at == std::string::npos) return false;
            told = out.substr(at, out.find('\n', at) - at);
            return true;
        },
        std::chrono::seconds(10));
    double own_s = 0;
    if (const std::size_t comma = told.rfind(", "); comma != std::string::npos) {
        own_s = std::strtod(told.c_str() + comma + 2, nullptr) / 1000.0;
    }
    const double mirror_mib = mirror.stop();
    const double primary_mib = primary.stop();

    const double entries = static_cast<double>(n);
    std::printf(
        "mirror catch-up from outside: %.0f entries/s (%.2f s from spawn to the same journal bytes)\n",
        entries / catchup_s, catchup_s);
    if (own_s > 0) {
        std::printf("mirror's own start-to-caught-up: %.0f entries/s (%.2f s: \"%s\")\n", entries / own_s,
                    own_s, told.c_str());
    } else {
        std::printf("mirror's own start-to-caught-up: no \"caught up\" line in its output\n");
    }
    std::printf(
        "baseline, primary start-up on the same journal (replay until it serves): %.0f entries/s (%.2f s)\n",
        entries / primary_start_s, primary_start_s);
    std::printf("peak resident memory: mirror %.1f MiB, primary %.1f MiB, mirror - primary %+.1f MiB\n",
                mirror_mib, primary_mib, mirror_mib - primary_mib);
    fs::remove_all(root);
    return 0;
}
