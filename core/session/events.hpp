#pragma once
// The protocol-event log: one readable entry per thing that happened to the user's session.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "core/base/json_args.hpp"

namespace zorv {

class Connection;

inline constexpr std::size_t kEventLimit = 250;

// Who an event is about: the session's client, user and credential fingerprint.
struct EventIdentity {
  std::string client_id;
  std::string username;
  std::string credential_fingerprint;
};
EventIdentity event_identity(const Connection& connection);

// Callers fill what happened by name ({.kind = "pong", .detail = "TCP pong received"});
// push_event stamps `at` and the identity. The empty member initialisers keep g++'s
// missing-initialiser warning quiet for the members a caller leaves out.
struct ProtocolEvent {
  std::string at{};
  std::string kind{};
  std::string detail{};
  std::optional<std::string> topic{};
  std::optional<std::uint64_t> sequence{};
  std::optional<std::string> payload_base64{};
  std::optional<EventIdentity> identity{};  // none for an event about no session
};

// The nine keys in their fixed order (at, kind, detail, topic, sequence, payloadBase64,
// clientId, username, credentialFingerprint); absent values are null.
ordered_json to_json(const ProtocolEvent& event);

// Appends `event` at the front, stamped with the current time and `identity`, and drops the
// oldest beyond 250. The caller holds the application lock.
void push_event(std::deque<ProtocolEvent>& log, std::optional<EventIdentity> identity, ProtocolEvent event);

}  // namespace zorv
