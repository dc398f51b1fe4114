#pragma once
// The management listener: per connection a challenge line, an Ed25519-signed authentication
// line from a known service, an X25519 + HKDF session key, then one protected request and one
// protected response, after which the connection is closed.
#include <boost/asio/ip/tcp.hpp>

#include "core/base/async.hpp"
#include "tools/devbroker/broker_context.hpp"

namespace zorv::devbroker {

// How far a signed timestamp may lie from the Broker's clock, either way.
inline constexpr std::int64_t kManagementClockSkewSeconds = 300;
// The authentication line may not be longer than this, LF included.
inline constexpr std::size_t kManagementAuthLineLimit = 4096;
// Management connections served at the same time.
inline constexpr std::size_t kMaxManagementConnections = 32;

// Serves one accepted management connection to its end.
awaitable<void> serve_management_connection(BrokerContext& ctx, asio::ip::tcp::socket socket, std::string label);

}  // namespace zorv::devbroker
