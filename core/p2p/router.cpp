#include "core/p2p/router.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/p2p/endpoint_core.hpp"
#include "core/p2p/handles.hpp"

namespace harlune::p2p {
namespace {

namespace asio = boost::asio;
using detail::EndpointCore;

// One handler run; whatever happens, the router's handle goes at the end.
asio::awaitable<void> run_handler(ProtocolHandler handler, Connection connection) {
    try {
        auto outcome = co_await handler(std::move(connection));
        (void)outcome;  // a failed handler only loses its own connection
    } catch (...) {
        // Same: the connection is dropped and the router serves on.
    }
}

}  // namespace

Router::Router(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}

Result<void> Router::accept(std::string alpn, ProtocolHandler handler, std::uint64_t max_streams) {
    auto& core = *endpoint_.core_;
    if (alpn.empty() || alpn.size() > detail::kMaxAlpnSize) {
        return make_error(Errc::InvalidArgument, "ALPN must have 1 to 31 bytes");
    }
    EndpointCore::Guard guard(core);
    if (core.alpn_count() >= detail::kMaxAlpns && !core.handler_for(alpn)) {
        return make_error(Errc::LimitReached, "at most 8 protocols can be registered");
    }
    core.register_alpn(std::move(alpn), std::move(handler), max_streams);
    return {};
}

// Takes handshaken connections off the endpoint's queue and starts their handler. Holds `endpoint`
// (and so keeps it open) until the endpoint closes.
asio::awaitable<void> Router::accept_loop(Endpoint endpoint) {
    auto core = endpoint.core_;
    auto executor = core->executor();
    for (;;) {
        std::optional<Connection> next;
        std::optional<ProtocolHandler> handler;
        bool popped = false;
        std::uint64_t seen = 0;
        {
            EndpointCore::Guard guard(*core);
            if (core->closed()) break;
            if (!core->accept_queue.empty()) {
                popped = true;
                auto c = core->accept_queue.front();
                core->accept_queue.pop_front();
                handler = core->handler_for(c->alpn);
                if (handler) {
                    next.emplace(Connection(std::make_shared<detail::ConnOwner>(core, c)));
                } else if (c->open_or_handshaking()) {
                    core->close_app(*c, 0, "");
                }
            }
            seen = core->accept_slot.gen;
        }
        if (next) {
            // Posted, never started here: co_spawn runs a coroutine inline up to its first suspension,
            // and a handler may do long synchronous work before that (a file read). Each runs on a strand
            // of its own, so no handler waits behind another, whatever its protocol.
            auto strand = asio::make_strand(executor);
            asio::post(strand, [strand, h = std::move(*handler), c = std::move(*next)]() mutable {
                asio::co_spawn(strand, run_handler(std::move(h), std::move(c)), asio::detached);
            });
            continue;
        }
        if (popped) continue;
        co_await core->async_wait(core->accept_slot, seen, asio::use_awaitable);
    }
}

void Router::spawn() {
    asio::co_spawn(endpoint_.core_->executor(), accept_loop(endpoint_), asio::detached);
}

}  // namespace harlune::p2p
