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

struct ProtocolEvent {
  std::string at;
  std::string kind;
  std::string detail;
  std::optional<std::string> topic;
  std::optional<std::uint64_t> sequence;
  std::optional<std::string> payload_base64;
  std::optional<std::string> client_id;
  std::optional<std::string> username;
  std::optional<std::string> credential_fingerprint;
};

// The nine keys in their fixed order; absent values are null.
ordered_json to_json(const ProtocolEvent& event);

// Appends an event at the front and drops the oldest beyond 250. The caller holds the
// application lock. The identity members are copied from `connection` when given.
void push_event(std::deque<ProtocolEvent>& log, std::string kind, std::string detail,
                std::optional<std::string> topic, std::optional<std::uint64_t> sequence,
                std::optional<std::string> payload_base64, const Connection* connection);

}  // namespace zorv
