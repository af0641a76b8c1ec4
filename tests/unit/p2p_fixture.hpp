#pragma once
// A loopback playground for the peer-to-peer tests: one io_context run by two threads (so the
// endpoint's locking is exercised), endpoints bound to 127.0.0.1, and a helper that runs a coroutine to
// completion from the test thread.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/p2p/endpoint.hpp"
#include "core/p2p/router.hpp"

namespace harlune::p2p::testing {

// Values handed from handler coroutines to the test thread.
template <class T>
class Mailbox {
  public:
    void push(T value) {
        std::lock_guard lock(mu_);
        items_.push_back(std::move(value));
        cv_.notify_all();
    }
    // The next value; aborts the test after 60 s without one.
    T pop() {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !items_.empty(); })) {
            ADD_FAILURE() << "no value arrived within 60 s";
            std::abort();
        }
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> items_;
};

class LoopbackFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }

    void TearDown() override {
        for (auto& e : endpoints_) e.close();
        endpoints_.clear();
        work_.reset();
        for (auto& t : threads_) t.join();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // A fresh endpoint on 127.0.0.1; with `shared_dir` it publishes in (and looks up) a directory of
    // this test only.
    Endpoint make_endpoint(bool shared_dir = false, std::uint32_t idle_timeout_ms = 30'000) {
        EndpointOptions options = loopback_options();
        options.idle_timeout_ms = idle_timeout_ms;
        if (shared_dir) options.directory = directory();
        return make_endpoint(options);
    }

    // The options make_endpoint starts from: 127.0.0.1, a 5 s handshake timeout, the library's defaults.
    static EndpointOptions loopback_options(const char* host = "127.0.0.1") {
        EndpointOptions options;
        options.bind = {boost::asio::ip::make_address_v4(host), 0};
        options.handshake_timeout_ms = 5'000;
        return options;
    }

    Endpoint make_endpoint(const EndpointOptions& options, const SecretKey& key = SecretKey::generate()) {
        auto endpoint = Endpoint::bind(io_.get_executor(), key, options);
        EXPECT_TRUE(endpoint.has_value()) << (endpoint.has_value() ? "" : endpoint.error().message);
        endpoints_.push_back(endpoint.value());
        return endpoint.value();
    }

    // Makes `to` reachable from `from` by a hint (as if `from` had heard it from itself).
    static void introduce(Endpoint& from, const Endpoint& to) {
        from.add_heard_address(from.id(), to.id(), to.local_address());
    }

    const std::filesystem::path& directory() {
        if (dir_.empty()) {
            dir_ = std::filesystem::temp_directory_path() /
                   ("harlune-p2p-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
            std::filesystem::create_directories(dir_);
            // Whatever the umask: a directory others may write to is refused.
            std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
        }
        return dir_;
    }

    template <class T>
    T run(boost::asio::awaitable<T> op) {
        auto future = boost::asio::co_spawn(io_, std::move(op), boost::asio::use_future);
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "operation did not finish within 60 s";
            std::abort();  // a hung coroutine would hold references past TearDown
        }
        return future.get();
    }

    boost::asio::io_context io_;

  private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
    std::vector<Endpoint> endpoints_;
    std::filesystem::path dir_;
    static inline int counter_ = 0;
};

}  // namespace harlune::p2p::testing
