#pragma once
// Session establishment: TCP, optional TLS 1.3, HELLO, the protection decision, the key
// setup (AES-only agreement or KEY inside TLS) and AUTH.
#include <memory>
#include <utility>

#include "core/session/connection.hpp"

namespace zorv {

// Limits on establishment steps (connect, TLS handshake, each handshake exchange).
inline constexpr auto kHandshakeStepTimeout = std::chrono::seconds(10);

struct Established {
  std::shared_ptr<Connection> connection;
  ReadHalf read_half;
};

// Opens and authenticates a session. Errors carry the step labels of the handshake.
awaitable<Result<Established>> establish(ConnectionSettings settings, std::string credential_fingerprint,
                                         PublisherHandle publisher, MonitorHandle monitor);

}  // namespace zorv
