#include "core/shell/p2p_start.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/config/config_paths.hpp"
#include "core/p2p/endpoint.hpp"
#include "core/p2p/gossip/gossip.hpp"
#include "core/p2p/router.hpp"
#include "core/p2p/settings.hpp"
#include "core/peers/node_key.hpp"
#include "core/runtime/exit_hooks.hpp"
#include "core/shell/log.hpp"
#include "core/shell/peer_tasks.hpp"
#include "core/util/sha256.hpp"

namespace harlune {

namespace asio = boost::asio;

std::vector<p2p::EndpointId> parse_endpoint_ids(const std::vector<std::string>& texts) {
    std::vector<p2p::EndpointId> ids;
    for (const auto& t : texts) {
        if (auto id = p2p::parse_endpoint_id(t)) ids.push_back(*id);
    }
    return ids;
}

std::array<std::uint8_t, 32> world_topic(std::string_view world_id) {
    std::string seed = "harlune-world/";
    seed.append(world_id);
    return sha256(seed);
}

asio::awaitable<Result<void>> p2p_start(AppHandle state) {
    const Config& config = state->config;
    if (!config.p2p.enabled) co_return Result<void>{};

    auto key = load_or_create_node_key(node_key_path(config));
    if (!key) co_return key.error();

    auto executor = co_await asio::this_coro::executor;
    auto options = p2p::endpoint_options_from_env();
    if (!options) co_return p2p::to_error(options.error());
    // Allowlisted mirrors and bootstrap peers keep connection room while strangers hold the rest.
    for (const auto& id : parse_endpoint_ids(config.p2p.allowlist)) options->limits.privileged.insert(id);
    for (const auto& id : parse_endpoint_ids(config.p2p.bootstrap)) options->limits.privileged.insert(id);
    auto endpoint = p2p::Endpoint::bind(executor, *key, std::move(*options));
    if (!endpoint) co_return p2p::to_error(endpoint.error());

    auto gossip = gossip::Gossip::start(executor, *endpoint);
    p2p::Router router(*endpoint);
    if (auto r = router.accept(std::string(gossip::kGossipAlpn), gossip.handler()); !r) {
        co_return p2p::to_error(r.error());
    }
    if (auto r = router.accept(std::string(kJournalAlpn), journal_proto(state)); !r) {
        co_return p2p::to_error(r.error());
    }
    router.spawn();  // the accept loop keeps the endpoint and its handlers alive for the process's life
    // On Ctrl-C the endpoint withdraws the address it published in the per-host directory.
    add_exit_hook([endpoint = *endpoint]() mutable { endpoint.close(); });

    std::string id_text = endpoint->id().to_text();
    {
        auto slot = co_await state->endpoint_id.write();
        *slot = id_text;
    }
    co_await log_event(state, "info", "p2p endpoint id " + id_text);

    auto topic_id = world_topic(config.world_id);
    auto bootstrap = parse_endpoint_ids(config.p2p.bootstrap);
    auto topic = gossip.subscribe(topic_id, bootstrap);
    if (!topic) {
        gossip.close();
        endpoint->close();
        co_return p2p::to_error(topic.error());
    }

    asio::co_spawn(executor, announce_loop(*key, state, id_text, topic->sender), asio::detached);
    asio::co_spawn(executor, gossip_receive_loop(std::move(topic->receiver), state), asio::detached);
    if (config.role == Role::Mirror) {
        asio::co_spawn(executor, mirror_sync_loop(state, *endpoint), asio::detached);
    }
    co_return Result<void>{};
}

}  // namespace harlune
