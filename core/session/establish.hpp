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

// One request and its answer during establishment, before any reader runs. With `secret`, the
// header's texts and the encoded record are wiped once written (the AUTH credentials).
struct DirectContext {
  Stream& stream;
  BufferedReader<Stream>& reader;
  MonitorHandle monitor;
  OptText local;
  OptText remote;
};
awaitable<Result<Record>> request_direct(DirectContext ctx, RecordType type, json header, Bytes payload,
                                         SessionCrypto* send_protection, SessionCrypto* receive_protection,
                                         std::vector<RecordType> answers, bool secret = false);

}  // namespace zorv
