#pragma once
// Runs one coroutine to completion on a fresh io_context (with `threads` threads) and returns its value.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>
#include <vector>

namespace harlune::test {

template <class T>
T run_awaitable(boost::asio::awaitable<T> aw, int threads = 1) {
    boost::asio::io_context ctx(threads);
    auto fut = boost::asio::co_spawn(ctx, std::move(aw), boost::asio::use_future);
    std::vector<std::thread> extra;
    for (int i = 1; i < threads; ++i) extra.emplace_back([&ctx] { ctx.run(); });
    ctx.run();
    for (auto& t : extra) t.join();
    return fut.get();
}

}  // namespace harlune::test
