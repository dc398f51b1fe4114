#include "core/management/principal.hpp"

#include "core/base/json_fields.hpp"
#include "core/base/text.hpp"

namespace zorv {

namespace {
std::string quoted(std::string_view key) { return "`" + std::string(key) + "`"; }
Error invalid(std::string_view key, std::string_view expected) {
  return Error("invalid type for " + quoted(key) + ": expected " + std::string(expected));
}

Status require_object(const json& value) {
  if (!value.is_object()) return fail("invalid type: expected an object");
  return {};
}

// An optional member: absent gives `fallback`, present must have the right type (null included).
Result<bool> optional_bool(const json& object, std::string_view key, bool fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_boolean()) return fail(invalid(key, "a boolean"));
  return it->get<bool>();
}

Result<std::optional<std::uint64_t>> optional_u64(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::uint64_t>();
  if (auto n = as_u64(*it)) return std::optional<std::uint64_t>(*n);
  return fail(invalid(key, "an unsigned 64-bit integer or null"));
}

Result<std::vector<std::string>> optional_strings(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::vector<std::string>();
  return string_array_from_json(*it, key);
}

Result<std::vector<DeliveryGrantInput>> optional_grants(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::vector<DeliveryGrantInput>();
  return delivery_grants_from_json(*it, key);
}

Result<std::vector<std::string>> required_strings(const json& object, std::string_view key) {
  auto m = arg_member(object, key);
  if (!m) return fail(std::move(m).error());
  return string_array_from_json(**m, key);
}

Result<std::vector<DeliveryGrantInput>> required_grants(const json& object, std::string_view key) {
  auto m = arg_member(object, key);
  if (!m) return fail(std::move(m).error());
  return delivery_grants_from_json(**m, key);
}

ordered_json strings_json(const std::vector<std::string>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}
}  // namespace

ProvisionedPrincipalView::~ProvisionedPrincipalView() { wipe_string(password); }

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

Result<DeliveryGrantInput> delivery_grant_from_json(const json& value) {
  if (auto ok = require_object(value); !ok) return fail(std::move(ok).error());
  DeliveryGrantInput grant;
  auto topic = arg_string(value, "topicFilter");
  if (!topic) return fail(std::move(topic).error());
  auto mode = arg_string(value, "deliveryMode");
  if (!mode) return fail(std::move(mode).error());
  grant.topic_filter = std::move(*topic);
  grant.delivery_mode = std::move(*mode);
  if (value.contains("shareGroup")) {
    auto group = arg_string(value, "shareGroup");
    if (!group) return fail(std::move(group).error());
    grant.share_group = std::move(*group);
  }
  return grant;
}

Result<std::vector<DeliveryGrantInput>> delivery_grants_from_json(const json& value, std::string_view key) {
  if (!value.is_array()) return fail(invalid(key, "an array of delivery grants"));
  std::vector<DeliveryGrantInput> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto grant = delivery_grant_from_json(item);
    if (!grant) return fail(std::move(grant).error());
    out.push_back(std::move(*grant));
  }
  return out;
}

Result<PrincipalInput> principal_input_from_json(const json& value) {
  if (auto ok = require_object(value); !ok) return fail(std::move(ok).error());
  PrincipalInput p;
  auto client_id = arg_string(value, "clientId");
  if (!client_id) return fail(std::move(client_id).error());
  auto username = arg_string(value, "username");
  if (!username) return fail(std::move(username).error());
  auto kind = arg_string(value, "principalKind");
  if (!kind) return fail(std::move(kind).error());
  auto enabled = optional_bool(value, "enabled", true);
  if (!enabled) return fail(std::move(enabled).error());
  auto max_payload = optional_u64(value, "maxPayloadBytes");
  if (!max_payload) return fail(std::move(max_payload).error());
  auto publish = optional_strings(value, "publish");
  if (!publish) return fail(std::move(publish).error());
  auto subscribe = optional_strings(value, "subscribe");
  if (!subscribe) return fail(std::move(subscribe).error());
  auto grants = optional_grants(value, "deliveryGrants");
  if (!grants) return fail(std::move(grants).error());
  p.client_id = std::move(*client_id);
  p.username = std::move(*username);
  p.principal_kind = std::move(*kind);
  p.enabled = *enabled;
  p.max_payload_bytes = *max_payload;
  p.publish = std::move(*publish);
  p.subscribe = std::move(*subscribe);
  p.delivery_grants = std::move(*grants);
  return p;
}

Result<ManagedPrincipalView> managed_principal_from_json(const json& value) {
  if (auto ok = require_object(value); !ok) return fail(std::move(ok).error());
  ManagedPrincipalView v;
  auto client_id = arg_string(value, "clientId");
  if (!client_id) return fail(std::move(client_id).error());
  auto username = arg_string(value, "username");
  if (!username) return fail(std::move(username).error());
  auto kind = arg_string(value, "principalKind");
  if (!kind) return fail(std::move(kind).error());
  auto enabled = arg_bool(value, "enabled");
  if (!enabled) return fail(std::move(enabled).error());
  auto max_payload = optional_u64(value, "maxPayloadBytes");
  if (!max_payload) return fail(std::move(max_payload).error());
  auto publish = required_strings(value, "publish");
  if (!publish) return fail(std::move(publish).error());
  auto subscribe = required_strings(value, "subscribe");
  if (!subscribe) return fail(std::move(subscribe).error());
  auto grants = required_grants(value, "deliveryGrants");
  if (!grants) return fail(std::move(grants).error());
  v.client_id = std::move(*client_id);
  v.username = std::move(*username);
  v.principal_kind = std::move(*kind);
  v.enabled = *enabled;
  v.max_payload_bytes = *max_payload;
  v.publish = std::move(*publish);
  v.subscribe = std::move(*subscribe);
  v.delivery_grants = std::move(*grants);
  return v;
}

Result<std::vector<ManagedPrincipalView>> managed_principals_from_json(const json& value) {
  if (!value.is_array()) return fail("invalid type: expected an array of principals");
  std::vector<ManagedPrincipalView> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto view = managed_principal_from_json(item);
    if (!view) return fail(std::move(view).error());
    out.push_back(std::move(*view));
  }
  return out;
}

ordered_json to_ordered_json(const DeliveryGrantInput& grant) {
  ordered_json out = ordered_json::object();
  out["topicFilter"] = grant.topic_filter;
  out["deliveryMode"] = grant.delivery_mode;
  out["shareGroup"] = grant.share_group;
  return out;
}

ordered_json to_ordered_json(const ManagedPrincipalView& view) {
  ordered_json out = ordered_json::object();
  out["clientId"] = view.client_id;
  out["username"] = view.username;
  out["principalKind"] = view.principal_kind;
  out["enabled"] = view.enabled;
  out["maxPayloadBytes"] = view.max_payload_bytes ? ordered_json(*view.max_payload_bytes) : ordered_json(nullptr);
  out["publish"] = strings_json(view.publish);
  out["subscribe"] = strings_json(view.subscribe);
  ordered_json grants = ordered_json::array();
  for (const auto& g : view.delivery_grants) grants.push_back(to_ordered_json(g));
  out["deliveryGrants"] = std::move(grants);
  return out;
}

ordered_json to_ordered_json(const ProvisionedPrincipalView& view) {
  ordered_json out = to_ordered_json(view.principal);
  out["password"] = view.password;
  return out;
}

}  // namespace zorv
