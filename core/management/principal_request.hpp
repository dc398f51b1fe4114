#pragma once
// The request objects of principal administration and the reading of a provisioning result.
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_args.hpp"
#include "core/management/principal.hpp"

namespace zorv {

// The provisionPrincipal / updatePrincipal request (keys ascending, values untrimmed), with
// `passwordBytes` 32 only when `generate_password` is set.
// Errors: "Client ID and username are required", "Principal kind is required" (blank values).
Result<json> principal_request(std::string_view operation, const Principal& principal, bool generate_password);

// The listPrincipals request.
json list_principals_request();

// The deletePrincipal request; the two values are sent exactly as given.
json delete_principal_request(std::string_view client_id, std::string_view username);

// The view of a freshly provisioned principal: names from the Broker's snake-case result, ACLs
// and grants from it, `enabled` true and `maxPayloadBytes` from the input.
// Errors, first failure wins: "management response is missing client_id" / "username" /
// "principal_kind"; "Broker management response did not include publish ACLs" or
// "invalid publish ACLs" (cause: the reader's error); the same for subscribe ACLs and for
// delivery grants ("... did not include delivery grants", "invalid delivery grants").
Result<Principal> principal_from_provision_result(const json& result, const Principal& input);

}  // namespace zorv
