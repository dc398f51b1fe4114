/*
 * Looks up members without raising errors: a non-object, a missing key and a wrong type all come
 * back as the same empty result.
 */
#include "core/base/json_fields.hpp"

namespace zorv {

const json* json_member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> json_string(const json& value, std::string_view key) {
  const json* member = json_member(value, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::optional<std::uint64_t> as_u64(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // An integer stored as signed misses the test above: 5 is accepted here, while -1 falls through
  // and reads as absent.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> json_u64(const json& value, std::string_view key) {
  const json* member = json_member(value, key);
  return member == nullptr ? std::nullopt : as_u64(*member);
}

}  // namespace zorv
