#pragma once
// Is the game server up? Its heartbeat file first, a plain TCP connect second.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <string>

#include "core/health/status.hpp"

namespace harlune {

inline constexpr std::chrono::milliseconds kTcpProbeLimit{1500};

// Connects by TCP to `addr` ("host:port"; "[v6]:port" also read), resolving a host name first and trying
// every resolved address in turn, the whole attempt limited to `limit`. Connected: up, "tcp" and the
// whole milliseconds since the attempt began (the connection is closed at once). Refused, unreachable,
// unresolvable, malformed or not done in time: down, "none". Never throws; a resolution that outlasts
// the limit is abandoned and finishes in the background.
boost::asio::awaitable<GameStatus> probe_tcp(std::string addr,
                                             std::chrono::milliseconds limit = kTcpProbeLimit);

// The game status of one health tick: the fresh heartbeat beside `outbox_path` when there is one,
// else probe_tcp(`minecraft_addr`). Takes no lock.
boost::asio::awaitable<GameStatus> probe_game(std::filesystem::path outbox_path, std::string minecraft_addr);

}  // namespace harlune
