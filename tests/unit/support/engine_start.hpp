#pragma once
// Start-up for unit tests: the engine started on a private io_context that is driven only until start-up
// returns (the spawned tasks never run further), and the journal meta of an older daemon.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>

#include "core/json/json_value.hpp"
#include "core/shell/boot.hpp"

namespace harlune::test {

// The state start_engine builds from `config`; a start-up error fails the test (and gives null).
inline AppHandle started_engine(const Config& config) {
    boost::asio::io_context io;
    std::optional<Result<AppHandle>> started;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { started.emplace(co_await start_engine(config)); },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    while (!started) io.run_one();
    EXPECT_TRUE(*started);
    return *started ? **started : nullptr;
}

// {"n":n,"src":src,"ts":1}: the meta of an entry journaled before line hashes were kept.
inline JsonValue meta_without_hash(std::uint64_t n, const char* src) {
    JsonValue::Object meta;
    meta.emplace("n", JsonValue(n));
    meta.emplace("src", JsonValue(src));
    meta.emplace("ts", JsonValue(std::uint64_t{1}));
    return JsonValue(std::move(meta));
}

}  // namespace harlune::test
