/*
 * Reads principals and their delivery grants from JSON and writes them back in a fixed member
 * order. Small typed readers check one value each, and read_member combines them with the rule for
 * absent members. The same principal reader serves command arguments and Broker data; its caller
 * chooses how strict it is about members that have defaults. Reading stops at the first fault and
 * returns an error instead of a partly filled object.
 */
#include "core/management/principal.hpp"

#include "core/base/json_fields.hpp"
#include "core/base/text.hpp"

namespace zorv {

namespace {
std::string quoted(std::string_view key) { return "`" + std::string(key) + "`"; }
// Gives messages such as "invalid type for `enabled`: expected a boolean".
Error invalid(std::string_view key, std::string_view expected) {
  return Error("invalid type for " + quoted(key) + ": expected " + std::string(expected));
}

Result<std::string> string_value(const json& value, std::string_view key) {
  if (!value.is_string()) return fail(invalid(key, "a string"));
  return value.get<std::string>();
}

Result<bool> bool_value(const json& value, std::string_view key) {
  if (!value.is_boolean()) return fail(invalid(key, "a boolean"));
  return value.get<bool>();
}

// The outer Result reports a wrong type, while the inner optional is empty for an explicit null.
// So null is a valid answer here, and a string such as "10" is an error.
Result<std::optional<std::uint64_t>> u64_or_null(const json& value, std::string_view key) {
  if (value.is_null()) return std::optional<std::uint64_t>();
  if (auto n = as_u64(value)) return std::optional<std::uint64_t>(*n);
  return fail(invalid(key, "an unsigned 64-bit integer or null"));
}

// Reads the member `key` of `object` into `out` with `read`. An absent member fails with
// "missing field" when it is required and otherwise leaves `out` at its default.
template <class T, class Read>
Status read_member(const json& object, std::string_view key, PrincipalMembers presence, T& out, Read read) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (presence == PrincipalMembers::defaulted) return {};
    return fail("missing field " + quoted(key));
  }
  auto value = read(*it, key);
  if (!value) return fail(std::move(value).error());
  // The target is assigned only after a successful read, so a faulty member leaves it unchanged.
  out = std::move(*value);
  return {};
}

// Starting from an explicit array makes an empty list come out as [] and not as null.
ordered_json strings_json(const std::vector<std::string>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}
}  // namespace

// The view owns the generated password in plain text, so the text is wiped when the view is
// destroyed.
ProvisionedPrincipalView::~ProvisionedPrincipalView() { wipe_string(password); }

// One element of another type fails the whole array, and the error names the array's key, not the
// position. An empty array is valid.
Result<std::vector<std::string>> string_array_from_json(const json& value, std::string_view key) {
  if (!value.is_array()) return fail(invalid(key, "an array of strings"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return fail(invalid(key, "an array of strings"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<DeliveryGrant> delivery_grant_from_json(const json& value) {
  if (!value.is_object()) return fail("invalid type: expected an object");
  DeliveryGrant grant;
  // The first two members are read together. The share group is read only if that succeeded and
  // the member is present, so an earlier error is not overwritten and an absent group keeps its
  // default.
  auto read = read_args(value, Arg{"topicFilter", grant.topic_filter}, Arg{"deliveryMode", grant.delivery_mode});
  if (read && value.contains("shareGroup")) read = read_arg(value, Arg{"shareGroup", grant.share_group});
  if (!read) return fail(std::move(read.error()));
  return grant;
}

// The key appears only in the error for a value that is not an array; a fault inside a grant is
// reported with that grant's own message.
Result<std::vector<DeliveryGrant>> delivery_grants_from_json(const json& value, std::string_view key) {
  if (!value.is_array()) return fail(invalid(key, "an array of delivery grants"));
  std::vector<DeliveryGrant> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto grant = delivery_grant_from_json(item);
    if (!grant) return fail(std::move(grant).error());
    out.push_back(std::move(*grant));
  }
  return out;
}

// The second parameter governs just enabled, publish, subscribe and deliveryGrants. The three
// identifying texts are required in either mode, and maxPayloadBytes may be absent in either mode.
Result<Principal> principal_from_json(const json& value, PrincipalMembers members) {
  if (!value.is_object()) return fail("invalid type: expected an object");
  Principal p;
  // The members are read in their written order, so the first fault is the one reported.
  Status status;
  // Once a read has failed, the later calls do nothing. If username is a number and publish is
  // also malformed, the result is "invalid type for `username`: expected a string".
  auto read = [&](std::string_view key, PrincipalMembers presence, auto& out, auto reader) {
    if (status) status = read_member(value, key, presence, out, reader);
  };
  read("clientId", PrincipalMembers::required, p.client_id, string_value);
  read("username", PrincipalMembers::required, p.username, string_value);
  read("principalKind", PrincipalMembers::required, p.principal_kind, string_value);
  read("enabled", members, p.enabled, bool_value);
  // Optional even in the strict mode: an absent member leaves the field at its default, and an
  // explicit null clears it to no value.
  read("maxPayloadBytes", PrincipalMembers::defaulted, p.max_payload_bytes, u64_or_null);
  read("publish", members, p.publish, string_array_from_json);
  read("subscribe", members, p.subscribe, string_array_from_json);
  read("deliveryGrants", members, p.delivery_grants, delivery_grants_from_json);
  if (!status) return fail(std::move(status).error());
  return p;
}

Result<std::vector<Principal>> principals_from_json(const json& value) {
  if (!value.is_array()) return fail("invalid type: expected an array of principals");
  std::vector<Principal> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    // Entries of a list must state the members that a command argument may leave out, so a missing
    // enabled is an error here and not silently a default.
    auto principal = principal_from_json(item, PrincipalMembers::required);
    if (!principal) return fail(std::move(principal).error());
    out.push_back(std::move(*principal));
  }
  return out;
}

ordered_json to_ordered_json(const DeliveryGrant& grant) {
  ordered_json out = ordered_json::object();
  // An ordered object keeps insertion order, so the order of these assignments is the order in the
  // output.
  out["topicFilter"] = grant.topic_filter;
  out["deliveryMode"] = grant.delivery_mode;
  out["shareGroup"] = grant.share_group;
  return out;
}

ordered_json to_ordered_json(const Principal& p) {
  ordered_json out = ordered_json::object();
  out["clientId"] = p.client_id;
  out["username"] = p.username;
  out["principalKind"] = p.principal_kind;
  out["enabled"] = p.enabled;
  // A missing limit is written as null, not left out, and u64_or_null reads that back as no value.
  // Both branches are wrapped in ordered_json because the conditional needs a common type: a limit
  // of 1024 gives 1024, an empty one gives null.
  out["maxPayloadBytes"] = p.max_payload_bytes ? ordered_json(*p.max_payload_bytes) : ordered_json(nullptr);
  out["publish"] = strings_json(p.publish);
  out["subscribe"] = strings_json(p.subscribe);
  ordered_json grants = ordered_json::array();
  for (const auto& g : p.delivery_grants) grants.push_back(to_ordered_json(g));
  out["deliveryGrants"] = std::move(grants);
  return out;
}

ordered_json to_ordered_json(const std::vector<Principal>& principals) {
  ordered_json out = ordered_json::array();
  for (const auto& p : principals) out.push_back(to_ordered_json(p));
  return out;
}

ordered_json to_ordered_json(const ProvisionedPrincipalView& view) {
  ordered_json out = to_ordered_json(view.principal);
  // The password follows the principal's own members at the same level, so the answer is one flat
  // object and not a nested one.
  out["password"] = view.password;
  return out;
}

}  // namespace zorv
