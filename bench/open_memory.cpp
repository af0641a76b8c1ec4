// Start-up memory on a journal with one huge line: peak RSS of the journal open on one thread and on
// two, in fresh child processes so that neither counts the other (or the generator).
//
//   open_memory [HUGE_MIB] [DIR]     (defaults: 64, ./bench-data)
//
// The journal holds 20,000 ordinary deposit lines, then one line whose meta carries HUGE_MIB MiB of
// text, then 20,000 more: the two-thread open hands buffers round its pool of batches before and after
// the huge line. Prints each child's peak RSS (getrusage ru_maxrss of the child) and the ratio two / one;
// the goal is about 1.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/journal/journal.hpp"
#include "core/records/delta_build.hpp"

using namespace harlune;

namespace {

std::string deposit_line(std::uint64_t seq, const std::string& meta) {
    return "{\"kind\":1,\"seq\":" + std::to_string(seq) + ",\"deltas\":[{\"cls\":1,\"owner\":\"" +
           std::to_string(1000 + seq % 97) +
           "\",\"asset\":\"minecraft:nether_star\",\"amt\":\"1000\"}],\"meta\":" + meta + "}\n";
}

// Written a piece at a time: the generator itself stays small.
void generate(const std::filesystem::path& path, std::size_t huge_bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::uint64_t seq = 0;
    for (int i = 0; i < 20000; ++i) out << deposit_line(++seq, "{\"ts\":1}");
    const std::string line = deposit_line(++seq, "{\"pad\":\"@\"}");
    const std::size_t at = line.find('@');
    out << line.substr(0, at);
    const std::string block(1 << 20, 'x');
    for (std::size_t done = 0; done < huge_bytes; done += block.size()) out << block;
    out << line.substr(at + 1);
    for (int i = 0; i < 20000; ++i) out << deposit_line(++seq, "{\"ts\":1}");
}

// Opens the journal in a child on `threads` threads; returns the child's peak RSS in KiB.
long peak_rss_kib(const std::filesystem::path& path, int threads) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        OpenThreads how;
        how.second_from = threads == 2 ? 0 : UINT64_MAX;
        std::uint64_t visited = 0;
        auto r = journal_open_each(
            path, [&](const StoredEntry&) { ++visited; }, posix_journal_io(), nullptr, how);
        if (!r) {
            std::fprintf(stderr, "open failed: %s\n", r.error().message.c_str());
            std::_Exit(1);
        }
        if (visited != 40001)
            std::fprintf(stderr, "visited %llu\n", static_cast<unsigned long long>(visited));
        std::_Exit(visited == 40001 ? 0 : 2);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "child on %d thread(s) failed (status %d)\n", threads, status);
        std::exit(1);
    }
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t huge_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
    const std::filesystem::path dir = argc > 2 ? argv[2] : "bench-data";
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / ("open-memory-" + std::to_string(huge_mib) + ".jsonl");
    generate(path, huge_mib << 20);
    std::printf("journal: %.1f MiB, one line of %zu MiB\n", std::filesystem::file_size(path) / 1048576.0,
                huge_mib);
    const long one = peak_rss_kib(path, 1);
    const long two = peak_rss_kib(path, 2);
    std::printf("peak RSS, one thread:  %.1f MiB   (baseline)\n", one / 1024.0);
    std::printf("peak RSS, two threads: %.1f MiB   ratio %.2f   (goal: about 1)\n", two / 1024.0,
                static_cast<double>(two) / static_cast<double>(one));
    std::filesystem::remove(path);
    return 0;
}
