#include "core/protocol/connection_settings.hpp"

#include "core/base/json_args.hpp"

namespace zorv {

Result<ConnectionSettings> ConnectionSettings::from_json(const nlohmann::json& v) {
  ConnectionSettings s;
  auto host = arg_string(v, "host");
  if (!host) return fail(host.error());
  auto port = arg_u16(v, "port");
  if (!port) return fail(port.error());
  auto tls = arg_bool(v, "tls");
  if (!tls) return fail(tls.error());
  if (v.contains("aesOnlyBrokerPublicKey")) {
    auto key = arg_string(v, "aesOnlyBrokerPublicKey");
    if (!key) return fail(key.error());
    s.aes_only_broker_public_key = std::move(*key);
  }
  auto client_id = arg_string(v, "clientId");
  if (!client_id) return fail(client_id.error());
  auto username = arg_string(v, "username");
  if (!username) return fail(username.error());
  auto password = arg_string(v, "password");
  if (!password) return fail(password.error());
  s.host = std::move(*host);
  s.port = *port;
  s.tls = *tls;
  s.client_id = std::move(*client_id);
  s.username = std::move(*username);
  s.password = std::move(*password);
  return s;
}


}  // namespace zorv
