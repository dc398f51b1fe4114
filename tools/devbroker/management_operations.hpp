#pragma once
// The principal-administration operations of the management listener, applied to the store.
// Free of I/O: a request object in, a response object out.
#include <optional>
#include <string>

#include "core/base/json_args.hpp"
#include "tools/devbroker/password_hash.hpp"
#include "tools/devbroker/principal_store.hpp"

namespace zorv::devbroker {

struct ManagementOutcome {
  // {"ok":true,"result":...} or {"ok":false,"error":code,"message":text}.
  json response;
  // A principal whose live sessions must end because its rights changed or it was removed.
  std::optional<std::string> affected_principal;
  // What happened, for the log: operation and identity, never a password.
  std::string summary;
};

// Operations: listPrincipals -> {"principals":[views]}; provisionPrincipal -> the snake-case
// provisioning result with a fresh password of `passwordBytes` random bytes (16..64, default
// 32) in base64url, returned once; updatePrincipal -> null (the password is kept);
// deletePrincipal -> null. Error codes: "invalid_request", "invalid_principal",
// "unknown_operation", "already_exists", "not_found", "store_failed". A provisioned password's
// verifier is derived with `password_iterations` rounds (fewer only where speed matters more
// than the verifier's strength, as in the fuzz targets).
ManagementOutcome handle_management_request(PrincipalStore& store, const json& request,
                                            std::uint32_t password_iterations = kPasswordIterations);

}  // namespace zorv::devbroker
