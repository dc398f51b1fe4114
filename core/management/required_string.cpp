/*
 * Copies out one member's text and folds every failure, from a wrong type to an empty string, into
 * one error.
 */
#include "core/management/required_string.hpp"

namespace zorv {

Result<std::string> required_json_string(const json& value, std::string_view key) {
  if (value.is_object()) {
    auto it = value.find(key);
    // The type test comes first because `get_ref` throws on a mismatch.
    if (it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return fail("management response is missing " + std::string(key));
}

}  // namespace zorv
