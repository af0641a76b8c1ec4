#pragma once
// A world for end-to-end tests of the request handler: a temporary directory with a configuration, the
// running daemon, and writers for the game and web outboxes.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/sidecar.hpp"
#include "test_util/outbox_writer.hpp"
#include "test_util/process.hpp"
#include "test_util/temp_dir.hpp"
#include "test_util/world_toml.hpp"

namespace harlune::test {

class HandlerWorld {
    TempDir dir_;  // first: the writers below live in it

  public:
    explicit HandlerWorld(const std::string& toml = kHandlerWorldToml) {
        write_file(dir_.path() / "sidecar.toml", toml);
    }

    // Starts the daemon and waits until its tasks run (the first health report is written).
    void start() {
        std::filesystem::remove(data() / "health.json");
        Process::Options o;
        o.cwd = dir_.path();
        daemon_ = std::make_unique<Sidecar>(o);
        ASSERT_TRUE(daemon_->started());
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(data() / "health.json"); }))
            << daemon_->err();
    }

    // Ctrl-C; the exit code.
    int stop() {
        daemon_->signal(SIGINT);
        auto code = daemon_->wait();
        EXPECT_TRUE(code.has_value());
        return code.value_or(-1);
    }

    // kill -9: nothing of the daemon's own runs.
    void kill() {
        daemon_->signal(SIGKILL);
        (void)daemon_->wait();
    }

    // Waits until `path` holds at least `count` complete lines and returns them.
    std::vector<std::string> wait_lines(const std::filesystem::path& path, std::size_t count) {
        EXPECT_TRUE(wait_until([&] { return file_lines(path).size() >= count; })) << daemon_->err();
        return file_lines(path);
    }

    // Waits until standard output holds at least `count` lines and returns them.
    std::vector<std::string> wait_stdout(std::size_t count) {
        auto lines = [&] {
            std::vector<std::string> out;
            std::string text = daemon_->out();
            for (std::size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1) {
                out.push_back(text.substr(s, e - s));
            }
            return out;
        };
        EXPECT_TRUE(wait_until([&] { return lines().size() >= count; })) << daemon_->out();
        return lines();
    }

    // What the daemon (the last one started) wrote to standard error.
    std::string err() const { return daemon_->err(); }
    // What it wrote to standard output (its log).
    std::string out() const { return daemon_->out(); }

    std::filesystem::path data() const { return dir_.path() / "data"; }
    std::filesystem::path results() const { return data() / "results.jsonl"; }
    std::filesystem::path web_results() const { return data() / "web-results.jsonl"; }
    std::filesystem::path journal() const { return data() / "journal.jsonl"; }
    std::filesystem::path provenance() const { return data() / "provenance.json"; }
    std::filesystem::path answered() const { return data() / "answered.json"; }

    // The files as a kill between a store and its answers leaves them: the results file ends at line
    // `n`, and the answered file, written after the answers, names no later line (here: none).
    void cut_answers_to(std::size_t n) {
        std::vector<std::string> lines = file_lines(results());
        std::string kept;
        for (std::size_t i = 0; i < n && i < lines.size(); ++i) kept += lines[i] + "\n";
        write_file(results(), kept);
        std::filesystem::remove(answered());
    }

    OutboxWriter game{dir_.path() / "data" / "outbox.jsonl"};
    OutboxWriter web{dir_.path() / "data" / "web-outbox.jsonl"};

  private:
    std::unique_ptr<Sidecar> daemon_;
};

}  // namespace harlune::test
