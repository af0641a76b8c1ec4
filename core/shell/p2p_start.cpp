#include "core/shell/p2p_start.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/config/config_paths.hpp"
#include "core/p2p/endpoint.hpp"
#include "core/p2p/gossip/gossip.hpp"
#include "core/p2p/router.hpp"
#include "core/p2p/settings.hpp"
#include "core/peers/node_key.hpp"
#include "core/runtime/exit_hooks.hpp"
#include "core/shell/journal_server.hpp"
#include "core/shell/log.hpp"
#include "core/shell/mirror_sync.hpp"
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

namespace {

// A test hook, for end-to-end tests only: HARLUNE_TEST_PULL_REPLY_MAX, a byte count from 1 to 64 MiB,
// replaces the reply bound of both sides of the journal pull, so that a journal larger than one reply
// needs no 64 MiB of entries. Anything else leaves the bound as it is.
std::optional<std::size_t> test_pull_reply_max() {
    const char* text = std::getenv("HARLUNE_TEST_PULL_REPLY_MAX");
    if (!text) return std::nullopt;
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
    if (ec != std::errc() || *end != '\0' || value == 0 || value > kJournalReplyMax) return std::nullopt;
    return value;
}

}  // namespace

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
    JournalServeLimits serve_limits;
    MirrorSyncLimits mirror_limits;
    if (auto reply_max = test_pull_reply_max()) {
        serve_limits.reply_max = *reply_max;
        mirror_limits.reply_max = *reply_max;
    }
    if (auto r = router.accept(std::string(kJournalAlpn), journal_proto(state, serve_limits)); !r) {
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
        asio::co_spawn(executor, mirror_sync_loop(state, *endpoint, mirror_limits), asio::detached);
    }
    co_return Result<void>{};
}

}  // namespace harlune
