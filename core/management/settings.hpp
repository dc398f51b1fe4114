#pragma once
// Connection parameters of one management exchange, as the caller supplies them.
#include <cstdint>
#include <string>

#include "core/base/error.hpp"
#include "core/base/json_args.hpp"

namespace zorv {

struct ManagementSettings {
  std::string host;
  std::uint16_t port = 0;
  std::string broker_public_key;  // pinned X25519 key, base64url text as the Broker sends it
  std::string service_id;
  std::string private_key_pem;  // Ed25519 PKCS#8 PEM; wiped when the settings go away

  ManagementSettings() = default;
  ManagementSettings(const ManagementSettings&) = default;
  ManagementSettings(ManagementSettings&&) noexcept = default;
  ManagementSettings& operator=(const ManagementSettings&) = default;
  ManagementSettings& operator=(ManagementSettings&&) noexcept = default;
  ~ManagementSettings();
};

// Reads the `settings` object of a management command: `host`, `port`, `brokerPublicKey`,
// `serviceId`, `privateKeyPem`, all required, in that order. Errors are argument errors:
// "missing field `host`", "invalid type for `port`: expected an integer from 0 to 65535", ...
// The PEM text inside `settings` is wiped once it has been copied out.
Result<ManagementSettings> management_settings_from_json(json& settings);

// Every setting must contain something other than white space and the port must not be 0.
// Error: "Management host, port, Broker public key, service ID, and Ed25519 private PEM are required".
Status validate_management_settings(const ManagementSettings& settings);

}  // namespace zorv
