#pragma once
// One management exchange: connect, answer the challenge with a signed authentication line,
// agree a session key, send one protected request and read one protected response.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "core/base/async.hpp"
#include "core/base/json_args.hpp"
#include "core/crypto/secret.hpp"
#include "core/management/settings.hpp"

namespace zorv {

// How long each step of an exchange may take.
struct ManagementLimits {
  Clock::duration connect = std::chrono::seconds(10);    // name resolution and TCP connection
  Clock::duration challenge = std::chrono::seconds(10);  // the challenge line
  Clock::duration exchange = std::chrono::seconds(30);   // each later write and read
};

// Fixed client inputs that are otherwise fresh for every exchange. Only for reproducing
// known exchanges in tests: a reused secret or salt breaks the protocol's security.
struct ManagementEphemeral {
  Secret<32> secret;
  std::array<std::uint8_t, 32> salt{};
  std::int64_t timestamp = 0;
};

// Performs the exchange and returns the response's `result` member.
// Errors, in the order of the steps:
//   "Management host, port, Broker public key, service ID, and Ed25519 private PEM are required";
//   "connect to management listener timed out" (cause: the timer) or the resolver/connect error;
//   "wait for management challenge timed out" (cause: the timer), "management challenge line is
//   too long" (more than 64 KiB without LF), "management challenge line is not valid UTF-8",
//   the read error; those of parse_management_challenge and check_pinned_broker_key;
//   "read Ed25519 private PEM" (cause: the PEM error); "write management authentication timed
//   out", the write error; those of management_session_material; "wait for management
//   authentication result timed out", "management authentication was rejected"; "write
//   management request timed out"; "wait for management response timed out"; the frame
//   errors; those of management_response_result. No secret appears in any of them.
awaitable<Result<json>> management_request(ManagementSettings settings, json request);
awaitable<Result<json>> management_request(ManagementSettings settings, json request, ManagementLimits limits,
                                           std::optional<ManagementEphemeral> fixed = std::nullopt);

}  // namespace zorv
