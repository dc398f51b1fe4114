#pragma once
// The four principal-administration commands. Each decodes its arguments first (an argument
// error such as "missing field `settings`" comes before anything else), performs one
// management exchange and answers its result, or an Error whose text() is the command's
// error string.
#include "core/base/async.hpp"
#include "core/base/json_args.hpp"

namespace zorv {

// `settings` -> array of Principal (see principal.hpp).
awaitable<Result<ordered_json>> management_list_principals(json args);
// `settings`, `principal` -> ProvisionedPrincipalView (the generated password, returned once).
awaitable<Result<ordered_json>> management_provision_principal(json args);
// `settings`, `principal` -> null.
awaitable<Result<ordered_json>> management_update_principal(json args);
// `settings`, `clientId`, `username` -> null.
awaitable<Result<ordered_json>> management_delete_principal(json args);

}  // namespace zorv
