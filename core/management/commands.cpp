#include "core/management/commands.hpp"

#include "core/management/required_string.hpp"
#include "core/management/principal.hpp"
#include "core/management/principal_request.hpp"
#include "core/management/request.hpp"
#include "core/management/settings.hpp"
#include "core/base/text.hpp"

namespace zorv {

namespace {
Result<ManagementSettings> settings_arg(json& args) {
  auto present = arg_object(args, "settings");
  if (!present) return fail(std::move(present).error());
  return management_settings_from_json(args["settings"]);
}

Result<Principal> principal_arg(const json& args) {
  auto present = arg_member(args, "principal");
  if (!present) return fail(std::move(present).error());
  auto principal = principal_from_json(**present, PrincipalMembers::defaulted);
  if (!principal) return fail(std::move(principal).error());
  return principal;
}
}  // namespace

awaitable<Result<ordered_json>> management_list_principals(json args) {
  auto settings = settings_arg(args);
  if (!settings) co_return fail(std::move(settings).error());

  json request = list_principals_request();
  auto result = co_await management_request(std::move(*settings), std::move(request));
  if (!result) co_return fail(std::move(result).error());
  if (!result->is_object() || !result->contains("principals")) {
    co_return fail("Broker management response did not include principals");
  }
  auto views = principals_from_json((*result)["principals"]);
  if (!views) co_return fail(Error("Broker management response contains invalid principal data", std::move(views).error()));

  ordered_json out = ordered_json::array();
  for (const auto& view : *views) out.push_back(to_ordered_json(view));
  co_return out;
}

awaitable<Result<ordered_json>> management_provision_principal(json args) {
  auto settings = settings_arg(args);
  if (!settings) co_return fail(std::move(settings).error());
  auto principal = principal_arg(args);
  if (!principal) co_return fail(std::move(principal).error());

  auto request = principal_request("provisionPrincipal", *principal, true);
  if (!request) co_return fail(std::move(request).error());
  auto result = co_await management_request(std::move(*settings), std::move(*request));
  if (!result) co_return fail(std::move(result).error());

  auto view = principal_from_provision_result(*result, *principal);
  if (!view) co_return fail(std::move(view).error());
  auto password = required_json_string(*result, "password");
  if (!password) co_return fail(std::move(password).error());
  // The result's own copy of the credential is not needed any more.
  wipe_string((*result)["password"].get_ref<std::string&>());

  ProvisionedPrincipalView provisioned{std::move(*view), std::move(*password)};
  co_return to_ordered_json(provisioned);
}

awaitable<Result<ordered_json>> management_update_principal(json args) {
  auto settings = settings_arg(args);
  if (!settings) co_return fail(std::move(settings).error());
  auto principal = principal_arg(args);
  if (!principal) co_return fail(std::move(principal).error());

  auto request = principal_request("updatePrincipal", *principal, false);
  if (!request) co_return fail(std::move(request).error());
  auto result = co_await management_request(std::move(*settings), std::move(*request));
  if (!result) co_return fail(std::move(result).error());
  co_return ordered_json(nullptr);
}

awaitable<Result<ordered_json>> management_delete_principal(json args) {
  auto settings = settings_arg(args);
  if (!settings) co_return fail(std::move(settings).error());
  auto client_id = arg_string(args, "clientId");
  if (!client_id) co_return fail(std::move(client_id).error());
  auto username = arg_string(args, "username");
  if (!username) co_return fail(std::move(username).error());

  json request = delete_principal_request(*client_id, *username);
  auto result = co_await management_request(std::move(*settings), std::move(request));
  if (!result) co_return fail(std::move(result).error());
  co_return ordered_json(nullptr);
}

}  // namespace zorv
