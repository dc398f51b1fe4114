/*
 * Reads the settings in stages that share one `read` result, so the first failure skips the later
 * stages and is the one reported.
 */
#include "core/protocol/connection_settings.hpp"

#include "core/base/json_args.hpp"

namespace zorv {

Result<ConnectionSettings> ConnectionSettings::from_json(const nlohmann::json& v) {
  ConnectionSettings s;
  // The key is optional; everything else must be there.
  auto read = read_args(v, Arg{"host", s.host}, Arg{"port", s.port}, Arg{"tls", s.tls});
  // Presence alone decides, so a null value is still handed to `read_arg`.
  if (read && v.contains("aesOnlyBrokerPublicKey"))
    read = read_arg(v, Arg{"aesOnlyBrokerPublicKey", s.aes_only_broker_public_key});
  if (read) read = read_args(v, Arg{"clientId", s.client_id}, Arg{"username", s.username}, Arg{"password", s.password});
  if (!read) return fail(std::move(read.error()));
  return s;
}

}  // namespace zorv
