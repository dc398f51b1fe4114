/*
 * Reads and checks the settings in two separate steps: parsing covers presence and type,
 * validation covers blank values and port 0.
 */
#include "core/management/settings.hpp"

#include "core/base/text.hpp"

namespace zorv {

// Each copy owns its own PEM text and wipes it here.
ManagementSettings::~ManagementSettings() { wipe_string(private_key_pem); }

Result<ManagementSettings> management_settings_from_json(json& settings) {
  ManagementSettings out;
  auto read = read_args(settings, Arg{"host", out.host}, Arg{"port", out.port},
                        Arg{"brokerPublicKey", out.broker_public_key}, Arg{"serviceId", out.service_id},
                        Arg{"privateKeyPem", out.private_key_pem});
  if (!read) return fail(std::move(read.error()));
  // The caller's copy of the PEM is not needed any more.
  wipe_string(settings["privateKeyPem"].get_ref<std::string&>());
  return out;
}

Status validate_management_settings(const ManagementSettings& s) {
  if (is_blank(s.host) || s.port == 0 || is_blank(s.broker_public_key) || is_blank(s.service_id) ||
      is_blank(s.private_key_pem)) {
    return fail("Management host, port, Broker public key, service ID, and Ed25519 private PEM are required");
  }
  return {};
}

}  // namespace zorv
