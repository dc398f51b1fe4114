/*
 * Runs the four principal operations and the JSON commands above them. A command decodes its
 * arguments, moves them into the typed operation, and converts the outcome to JSON. An operation
 * builds its request, sends it through management_request and checks as much of the result as it
 * needs. Errors pass upwards at each step, so a request that cannot be built is reported before
 * anything is sent.
 */
#include "core/management/commands.hpp"

#include "core/management/principal_request.hpp"
#include "core/management/request.hpp"
#include "core/management/required_string.hpp"
#include "core/base/text.hpp"

namespace zorv {

namespace {
Result<ManagementSettings> settings_arg(json& args) {
  // This check must come before the indexing below, because operator[] on a mutable JSON object
  // inserts a null member when the key is absent.
  auto present = arg_object(args, "settings");
  if (!present) return fail(std::move(present).error());
  return management_settings_from_json(args["settings"]);
}

Result<Principal> principal_arg(const json& args) {
  auto present = arg_member(args, "principal");
  if (!present) return fail(std::move(present).error());
  // Callers may leave out members that have defaults, such as enabled or publish. The Broker's own
  // list is read more strictly, with those members required.
  auto principal = principal_from_json(**present, PrincipalMembers::defaulted);
  if (!principal) return fail(std::move(principal).error());
  return principal;
}

// The arguments of provision and update, read in this order.
struct PrincipalArgs {
  ManagementSettings settings;
  Principal principal;
};
// Settings are decoded first, so when both arguments are wrong the error is about the settings.
Result<PrincipalArgs> principal_args(json& args) {
  auto settings = settings_arg(args);
  if (!settings) return fail(std::move(settings).error());
  auto principal = principal_arg(args);
  if (!principal) return fail(std::move(principal).error());
  return PrincipalArgs{std::move(*settings), std::move(*principal)};
}
}  // namespace

awaitable<Result<std::vector<Principal>>> list_principals(ManagementSettings settings) {
  auto result = co_await management_request(std::move(settings), list_principals_request());
  if (!result) co_return fail(std::move(result).error());
  // Both tests protect the indexing below: a string key on an array would throw, and a missing key
  // would be added as null and then reported as invalid data instead of as absent.
  if (!result->is_object() || !result->contains("principals")) {
    co_return fail("Broker management response did not include principals");
  }
  auto principals = principals_from_json((*result)["principals"]);
  // One malformed entry fails the whole list; no partial result is returned.
  if (!principals) {
    co_return fail(Error("Broker management response contains invalid principal data", std::move(principals).error()));
  }
  co_return std::move(*principals);
}

// The principal is taken by value, so it lives in the coroutine across the network wait. It is
// needed twice: to build the request, and afterwards to interpret the Broker's result.
awaitable<Result<ProvisionedPrincipalView>> provision_principal(ManagementSettings settings, Principal principal) {
  auto request = principal_request("provisionPrincipal", principal, true);
  if (!request) co_return fail(std::move(request).error());
  auto result = co_await management_request(std::move(settings), std::move(*request));
  if (!result) co_return fail(std::move(result).error());

  auto view = principal_from_provision_result(*result, principal);
  if (!view) co_return fail(std::move(view).error());
  // Success here proves that the member is a string, which get_ref below relies on. The returned
  // text is a separate copy, so wiping the one inside the result leaves it intact.
  auto password = required_json_string(*result, "password");
  if (!password) co_return fail(std::move(password).error());
  // The result's own copy of the credential is not needed any more.
  wipe_string((*result)["password"].get_ref<std::string&>());
  co_return ProvisionedPrincipalView{std::move(*view), std::move(*password)};
}

awaitable<Status> update_principal(ManagementSettings settings, Principal principal) {
  auto request = principal_request("updatePrincipal", principal, false);
  if (!request) co_return fail(std::move(request).error());
  auto result = co_await management_request(std::move(settings), std::move(*request));
  // Only success or failure matters here; the content of the Broker's result is dropped.
  if (!result) co_return fail(std::move(result).error());
  co_return Status{};
}

// Both names are held by value, so they stay valid for as long as the coroutine runs, even if the
// caller's strings are gone.
awaitable<Status> delete_principal(ManagementSettings settings, std::string client_id, std::string username) {
  auto result = co_await management_request(std::move(settings), delete_principal_request(client_id, username));
  if (!result) co_return fail(std::move(result).error());
  co_return Status{};
}

awaitable<Result<ordered_json>> management_list_principals(json args) {
  auto settings = settings_arg(args);
  if (!settings) co_return fail(std::move(settings).error());
  auto principals = co_await list_principals(std::move(*settings));
  if (!principals) co_return fail(std::move(principals).error());
  co_return to_ordered_json(*principals);
}

awaitable<Result<ordered_json>> management_provision_principal(json args) {
  auto read = principal_args(args);
  if (!read) co_return fail(std::move(read).error());
  auto provisioned = co_await provision_principal(std::move(read->settings), std::move(read->principal));
  if (!provisioned) co_return fail(std::move(provisioned).error());
  // The password is copied into the answer here, before the view's destructor wipes its own text.
  co_return to_ordered_json(*provisioned);
}

awaitable<Result<ordered_json>> management_update_principal(json args) {
  auto read = principal_args(args);
  if (!read) co_return fail(std::move(read).error());
  // An update has no data to report, so success is answered as JSON null and a failure as the
  // operation's error.
  co_return null_answer(co_await update_principal(std::move(read->settings), std::move(read->principal)));
}

awaitable<Result<ordered_json>> management_delete_principal(json args) {
  auto settings = settings_arg(args);
  if (!settings) co_return fail(std::move(settings).error());
  // Arguments are read in the order settings, clientId, username, and the first one that fails
  // decides the error. Nothing is sent until all three have been read.
  auto client_id = arg_string(args, "clientId");
  if (!client_id) co_return fail(std::move(client_id).error());
  auto username = arg_string(args, "username");
  if (!username) co_return fail(std::move(username).error());
  co_return null_answer(co_await delete_principal(std::move(*settings), std::move(*client_id), std::move(*username)));
}

}  // namespace zorv
