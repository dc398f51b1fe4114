/*
 * Maps a management request onto a PrincipalStore call and describes the result as a
 * ManagementOutcome. handle_management_request selects a handler by operation name; the handler
 * checks its input, makes at most one store call and answers through success or failure. Refusals
 * and store errors are therefore ordinary outcomes that can be sent to the client. Only a
 * successful update or removal names an affected principal, whose sessions the caller then closes.
 */
#include "tools/devbroker/management_operations.hpp"

#include <openssl/crypto.h>

#include <vector>

#include "core/crypto/base64url.hpp"
#include "core/crypto/random.hpp"
#include "core/base/text.hpp"
#include "tools/devbroker/hub.hpp"
#include "tools/devbroker/password_hash.hpp"
#include "tools/devbroker/principal_rules.hpp"

namespace zorv::devbroker {

namespace {

// The message goes to the client and the summary to the log. No principal is named, so a refused
// or failed operation ends no sessions.
ManagementOutcome failure(std::string code, std::string message, std::string summary) {
  return ManagementOutcome{json{{"ok", false}, {"error", std::move(code)}, {"message", std::move(message)}},
                           std::nullopt, std::move(summary)};
}

// Without an affected principal, as for listing and provisioning, live sessions are left alone.
ManagementOutcome success(json result, std::string summary, std::optional<std::string> affected = std::nullopt) {
  return ManagementOutcome{json{{"ok", true}, {"result", std::move(result)}}, std::move(affected),
                           std::move(summary)};
}

// Starting from an explicit array makes a principal without grants yield [] and not null. The keys
// are camel case even though the provisioning result around them uses snake case.
json grants_json(const std::vector<DeliveryGrant>& grants) {
  json out = json::array();
  for (const auto& g : grants) {
    out.push_back({{"topicFilter", g.topic_filter}, {"deliveryMode", g.delivery_mode}, {"shareGroup", g.share_group}});
  }
  return out;
}

// Reads and checks the principal carried by a provision or update request.
Outcome<Principal> principal_of(const json& request) {
  // The two checks report differently: a principal that cannot be read becomes "invalid_request"
  // here, while a broken rule keeps the code chosen by check_principal.
  auto p = principal_from_json(request, PrincipalMembers::defaulted);
  if (!p) return refuse("invalid_request", p.error().text());
  if (auto ok = check_principal(*p); !ok) return tl::unexpected(ok.error());
  return std::move(*p);
}

std::string who(const Principal& p) { return p.client_id + "/" + p.username; }

ManagementOutcome list(PrincipalStore& store) {
  auto all = store.list();
  if (!all) return failure("store_failed", "the principal store failed", "listPrincipals failed");
  json views = json::array();
  for (const auto& p : *all) views.push_back(json(to_ordered_json(p)));
  return success(json{{"principals", std::move(views)}}, "listPrincipals (" + std::to_string(all->size()) + ")");
}

// The input is checked in full before a password is generated, and every path after that wipes the
// local password before returning.
ManagementOutcome provision(PrincipalStore& store, const json& request, std::uint32_t password_iterations) {
  auto principal = principal_of(request);
  if (!principal) return failure(principal.error().code, principal.error().message, "provisionPrincipal refused");
  std::int64_t password_bytes = 32;
  // An absent member means 32 bytes. A member that is present must be an integer, so null or "32"
  // is refused and does not fall back to the default.
  if (auto it = request.find("passwordBytes"); it != request.end()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() < 16 || it->get<std::int64_t>() > 64) {
      return failure("invalid_request", "passwordBytes must be an integer from 16 to 64",
                     "provisionPrincipal refused");
    }
    password_bytes = it->get<std::int64_t>();
  }
  std::vector<std::uint8_t> secret(static_cast<std::size_t>(password_bytes));
  random_bytes(secret);
  // The password is this encoded text, not the random bytes behind it: the verifier is derived
  // from the same string that the client receives.
  std::string password = base64url_encode(secret);
  // OPENSSL_cleanse is used because a plain memset on a buffer about to be freed may be optimised
  // away.
  OPENSSL_cleanse(secret.data(), secret.size());
  auto verifier = hash_password(password, password_iterations);
  if (!verifier) {
    wipe_string(password);
    return failure("store_failed", "could not hash the password", "provisionPrincipal failed");
  }
  // The store receives the verifier and never the password. It also decides whether the identity
  // is taken, so there is no separate lookup that another change could slip in behind.
  auto added = store.insert(*principal, *verifier);
  if (!added || *added != StoreChange::done) {
    wipe_string(password);
    // added has to be tested again, since this block is also entered when the store itself failed
    // and there is no StoreChange to read.
    if (added && *added == StoreChange::already_exists) {
      return failure("already_exists", "a principal with this client ID and username exists",
                     "provisionPrincipal " + who(*principal) + " refused: exists");
    }
    return failure("store_failed", "the principal store failed", "provisionPrincipal failed");
  }
  json result = {{"client_id", principal->client_id},
                 {"username", principal->username},
                 {"principal_kind", principal->principal_kind},
                 {"publish", principal->publish},
                 {"subscribe", principal->subscribe},
                 {"delivery_grants", grants_json(principal->delivery_grants)},
                 {"password", password}};
  // The result holds its own copy by now. Wiping any earlier would damage the password in the
  // response.
  wipe_string(password);
  return success(std::move(result), "provisionPrincipal " + who(*principal));
}

// Old and new rights are not compared: an accepted update names the principal even if nothing
// differs, so its sessions are closed in that case too.
ManagementOutcome update(PrincipalStore& store, const json& request) {
  auto principal = principal_of(request);
  if (!principal) return failure(principal.error().code, principal.error().message, "updatePrincipal refused");
  auto changed = store.update(*principal);
  if (!changed) return failure("store_failed", "the principal store failed", "updatePrincipal failed");
  if (*changed == StoreChange::not_found) {
    return failure("not_found", "no principal with this client ID and username",
                   "updatePrincipal " + who(*principal) + " refused: not found");
  }
  return success(nullptr, "updatePrincipal " + who(*principal),
                 principal_key(principal->client_id, principal->username));
}

ManagementOutcome remove(PrincipalStore& store, const json& request) {
  auto client_id = arg_string(request, "clientId");
  auto username = arg_string(request, "username");
  if (!client_id || !username) {
    // When both members are bad, only the clientId error is reported.
    return failure("invalid_request", (!client_id ? client_id.error() : username.error()).text(),
                   "deletePrincipal refused");
  }
  auto removed = store.remove(*client_id, *username);
  if (!removed) return failure("store_failed", "the principal store failed", "deletePrincipal failed");
  if (*removed == StoreChange::not_found) {
    return failure("not_found", "no principal with this client ID and username", "deletePrincipal refused: not found");
  }
  // The same principal_key form as in update, because the listener passes either one to
  // close_principal.
  return success(nullptr, "deletePrincipal " + *client_id + "/" + *username, principal_key(*client_id, *username));
}

}  // namespace

ManagementOutcome handle_management_request(PrincipalStore& store, const json& request,
                                            std::uint32_t password_iterations) {
  if (!request.is_object()) return failure("invalid_request", "the request must be an object", "invalid request");
  auto op = request.find("operation");
  if (op == request.end() || !op->is_string()) {
    return failure("invalid_request", "the request has no operation", "invalid request");
  }
  // get_ref throws on a value of another type, so the is_string test above must come first. The
  // reference points into request and is valid only while that lives.
  const auto& name = op->get_ref<const std::string&>();
  if (name == "listPrincipals") return list(store);
  if (name == "provisionPrincipal") return provision(store, request, password_iterations);
  if (name == "updatePrincipal") return update(store, request);
  if (name == "deletePrincipal") return remove(store, request);
  // Names are matched exactly, including case. The unknown name is not repeated in the message or
  // the summary.
  return failure("unknown_operation", "unknown management operation", "unknown operation");
}

}  // namespace zorv::devbroker
