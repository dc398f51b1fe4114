#include "core/management/settings.hpp"

#include "core/base/text.hpp"

namespace zorv {

ManagementSettings::~ManagementSettings() { wipe_string(private_key_pem); }

Result<ManagementSettings> management_settings_from_json(json& settings) {
  ManagementSettings out;
  auto host = arg_string(settings, "host");
  if (!host) return fail(host.error());
  auto port = arg_u16(settings, "port");
  if (!port) return fail(port.error());
  auto key = arg_string(settings, "brokerPublicKey");
  if (!key) return fail(key.error());
  auto service = arg_string(settings, "serviceId");
  if (!service) return fail(service.error());
  auto pem = arg_string(settings, "privateKeyPem");
  if (!pem) return fail(pem.error());
  out.host = std::move(*host);
  out.port = *port;
  out.broker_public_key = std::move(*key);
  out.service_id = std::move(*service);
  out.private_key_pem = std::move(*pem);
  wipe_string(*pem);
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
