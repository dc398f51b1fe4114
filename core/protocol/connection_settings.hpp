#pragma once
// The settings of one Broker connection, as the page sends them with `connect`.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/base/error.hpp"

namespace zorv {

struct ConnectionSettings {
  std::string host;
  std::uint16_t port = 0;
  bool tls = false;
  std::string aes_only_broker_public_key;  // empty: no key pinned
  std::string client_id;
  std::string username;
  std::string password;

  // Reads the JSON object; unknown keys are ignored, `aesOnlyBrokerPublicKey` is optional.
  // Errors name the key: "missing field `password`", "invalid type for `port`: ...".
  static Result<ConnectionSettings> from_json(const nlohmann::json& value);

  // "{host}:{port}" with the host exactly as entered.
  std::string remote() const { return host + ":" + std::to_string(port); }
};

}  // namespace zorv
