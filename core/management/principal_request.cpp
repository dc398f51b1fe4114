/*
 * Builds the JSON requests for administering principals and turns a provisioning result back into
 * a Principal. Requests are written with camelCase keys, while the result is read with snake_case
 * ones, so the two directions don't share key names. Nothing here does I/O or keeps state: the
 * caller sends the returned JSON and hands the answer back. Listing and deleting have no failure
 * path; building from a Principal and reading a result do.
 */
#include "core/management/principal_request.hpp"

#include "core/management/required_string.hpp"
#include "core/base/text.hpp"

namespace zorv {

Result<json> principal_request(std::string_view operation, const Principal& p, bool generate_password) {
  if (is_blank(p.client_id) || is_blank(p.username)) return fail("Client ID and username are required");
  if (is_blank(p.principal_kind)) return fail("Principal kind is required");

  // `json` keeps its members sorted, which gives every object its ascending key order.
  json grants = json::array();
  // The explicit array above makes an empty grant list go out as [], where a default `json` would
  // be null.
  for (const auto& g : p.delivery_grants) {
    // Each inner pair starts with a string, so the braces become an object and not a nested array.
    grants.push_back({{"deliveryMode", g.delivery_mode}, {"shareGroup", g.share_group}, {"topicFilter", g.topic_filter}});
  }
  // An unset payload limit is sent as an explicit null; the key itself is never left out.
  json request = {{"clientId", p.client_id},
                  {"deliveryGrants", std::move(grants)},
                  {"enabled", p.enabled},
                  {"maxPayloadBytes", p.max_payload_bytes ? json(*p.max_payload_bytes) : json(nullptr)},
                  {"operation", operation},
                  {"principalKind", p.principal_kind},
                  {"publish", p.publish},
                  {"subscribe", p.subscribe},
                  {"username", p.username}};
  // Without a generated password the key is absent, not null or 0. Although added last, it sorts
  // between `operation` and `principalKind`.
  if (generate_password) request["passwordBytes"] = 32;
  return request;
}

// The doubled braces matter: one pair inside a list makes an object, while a single set would make
// an array of two strings.
json list_principals_request() { return {{"operation", "listPrincipals"}}; }

json delete_principal_request(std::string_view client_id, std::string_view username) {
  return {{"clientId", client_id}, {"operation", "deletePrincipal"}, {"username", username}};
}

namespace {
// A member that must be present and then must be readable by `read`.
template <class Read>
auto read_present(const json& result, const char* key, const char* absent, const char* malformed, Read read)
    -> decltype(read(result, key)) {
  // A result that is not an object gets the same message as a missing key. A member that is
  // present but null still goes to `read`, which decides whether it passes.
  if (!result.is_object()) return fail(absent);
  auto it = result.find(key);
  if (it == result.end()) return fail(absent);
  auto value = read(*it, key);
  if (!value) return fail(Error(malformed, std::move(value).error()));
  return value;
}
}  // namespace

// Every member is read and checked before `view` is filled. Of `input` only the payload limit is
// used; its names, ACLs, grants and `enabled` flag are ignored.
Result<Principal> principal_from_provision_result(const json& result, const Principal& input) {
  Principal view;
  auto client_id = required_json_string(result, "client_id");
  if (!client_id) return fail(std::move(client_id).error());
  auto username = required_json_string(result, "username");
  if (!username) return fail(std::move(username).error());
  auto kind = required_json_string(result, "principal_kind");
  if (!kind) return fail(std::move(kind).error());
  auto publish = read_present(result, "publish", "Broker management response did not include publish ACLs",
                              "invalid publish ACLs", string_array_from_json);
  if (!publish) return fail(std::move(publish).error());
  auto subscribe = read_present(result, "subscribe", "Broker management response did not include subscribe ACLs",
                                "invalid subscribe ACLs", string_array_from_json);
  if (!subscribe) return fail(std::move(subscribe).error());
  auto grants = read_present(result, "delivery_grants", "Broker management response did not include delivery grants",
                             "invalid delivery grants", delivery_grants_from_json);
  if (!grants) return fail(std::move(grants).error());

  view.client_id = std::move(*client_id);
  view.username = std::move(*username);
  view.principal_kind = std::move(*kind);
  view.enabled = true;  // a new principal starts enabled whatever the input asked
  view.max_payload_bytes = input.max_payload_bytes;
  view.publish = std::move(*publish);
  view.subscribe = std::move(*subscribe);
  view.delivery_grants = std::move(*grants);
  return view;
}

}  // namespace zorv
