#pragma once
// Principal administration: four typed operations, each one management exchange, and the four
// commands above them. A command decodes its arguments first (an argument error such as
// "missing field `settings`" comes before anything else), then runs its operation and answers
// its result as JSON, or an Error whose text() is the command's error string.
#include <string>
#include <vector>

#include "core/base/async.hpp"
#include "core/base/json_args.hpp"
#include "core/management/principal.hpp"
#include "core/management/settings.hpp"

namespace zorv {

// The Broker's principals in its order.
// Errors: those of management_request; "Broker management response did not include principals";
// "Broker management response contains invalid principal data" (cause: the reader's error).
awaitable<Result<std::vector<Principal>>> list_principals(ManagementSettings settings);
// Provisions `principal`: the view of the new principal with the password the Broker generated.
// Errors: those of principal_request (before anything is sent), of management_request and of
// principal_from_provision_result; "management response is missing password".
awaitable<Result<ProvisionedPrincipalView>> provision_principal(ManagementSettings settings, Principal principal);
// Replaces the Broker's record of `principal`. Errors: those of principal_request, then of
// management_request.
awaitable<Status> update_principal(ManagementSettings settings, Principal principal);
// Deletes the principal; the two names are sent exactly as given. Errors: those of management_request.
awaitable<Status> delete_principal(ManagementSettings settings, std::string client_id, std::string username);

// `settings` -> array of Principal (see principal.hpp).
awaitable<Result<ordered_json>> management_list_principals(json args);
// `settings`, `principal` -> ProvisionedPrincipalView (the generated password, returned once).
awaitable<Result<ordered_json>> management_provision_principal(json args);
// `settings`, `principal` -> null.
awaitable<Result<ordered_json>> management_update_principal(json args);
// `settings`, `clientId`, `username` -> null.
awaitable<Result<ordered_json>> management_delete_principal(json args);

}  // namespace zorv
