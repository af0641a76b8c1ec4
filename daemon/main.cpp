// Process entry: builds the runtime, runs start-up and the main loop, turns the outcome into the exit code.

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/config/config_paths.hpp"
#include "core/config/load_config.hpp"
#include "core/runtime/exit_hooks.hpp"
#include "core/runtime/stop_flag.hpp"
#include "core/settle/child_registry.hpp"
#include "core/shell/boot.hpp"
#include "core/util/dir_lock.hpp"
#include "core/util/error.hpp"
#include "core/util/unicode_text.hpp"
#include "daemon/main_loop.hpp"

namespace asio = boost::asio;

namespace harlune {
namespace {

// The first argument; else HARLUNE_CONFIG when set and valid UTF-8 (used as is, even empty); else
// "sidecar.toml" in the working directory.
std::filesystem::path config_path(int argc, char** argv) {
    if (argc > 1) return argv[1];
    if (const char* env = std::getenv("HARLUNE_CONFIG"); env && text::is_valid_utf8(env)) return env;
    return "sidecar.toml";
}

asio::awaitable<Result<void>> run(std::filesystem::path path) {
    // Ctrl-C is registered before anything else, so an interrupt during start-up is not lost: the main
    // loop then ends as soon as it is entered, with exit code 0.
    auto wake = std::make_shared<Wake>();
    auto shutdown = std::make_shared<std::atomic<bool>>(false);
    auto signals = std::make_shared<asio::signal_set>(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    signals->add(SIGINT, ec);
    if (ec) {
        shutdown->store(true);  // cannot wait for Ctrl-C: stop right after start-up
    } else {
        signals->async_wait([shutdown, wake](const boost::system::error_code& e, int) {
            if (e) return;
            // Long synchronous work stops at its next step from here on, so the runtime's threads are
            // free by the time the main loop has returned.
            process_stopping().store(true);
            shutdown->store(true);
            wake->notify();
        });
    }

    auto config = load_config(path);
    if (!config) co_return config.error();
    // Before the journal or any other file of data_dir is read or written; held until the process ends.
    auto dir_lock = lock_data_dir(config->data_dir, lock_path(*config));
    if (!dir_lock) co_return dir_lock.error();
    auto state = co_await start_engine(std::move(*config));
    if (!state) co_return state.error();

    // Lines logged before this subscription stay in the ring only.
    auto rx = (*state)->events.subscribe(wake);
    co_await main_loop(std::move(rx), *shutdown, stdout);
    co_return Result<void>{};
}

}  // namespace
}  // namespace harlune

int main(int argc, char** argv) {
    using namespace harlune;
    std::optional<asio::io_context> io;
    try {
        io.emplace();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        return 1;
    }
    std::optional<Result<void>> outcome;
    asio::co_spawn(*io, run(config_path(argc, argv)), [&](std::exception_ptr ex, Result<void> r) {
        if (ex) {
            try {
                std::rethrow_exception(ex);
            } catch (const std::exception& e) {
                r = Error(std::string("internal error: ") + e.what());
            }
        }
        outcome = std::move(r);
        process_stopping().store(true);
        io->stop();  // tasks end with the runtime, without draining
    });
    unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; ++i) threads.emplace_back([&] { io->run(); });
    io->run();
    for (auto& t : threads) t.join();
    // A prover run leads its own process group, out of reach of the console's Ctrl-C: end it here.
    kill_running_provers();
    run_exit_hooks();

    if (outcome && !*outcome) {
        std::string text = "Error: " + outcome->error().debug_form() + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stdout);
        std::_Exit(1);
    }
    std::fflush(stdout);
    // Detached tasks may still hold the state; the process ends here without tearing anything down.
    std::_Exit(0);
}
