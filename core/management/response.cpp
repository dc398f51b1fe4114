/*
 * Judges the Broker's answers by one strict test of `ok`, used for both the authentication result
 * and the response.
 */
#include "core/management/response.hpp"

#include <string>

#include "core/base/text.hpp"

namespace zorv {

namespace {
// A number 1 or the string "true" counts as false. The type is tested first because `get<bool>`
// throws on other types.
bool ok_is_true(const json& value) {
  if (!value.is_object()) return false;
  auto ok = value.find("ok");
  return ok != value.end() && ok->is_boolean() && ok->get<bool>();
}

// The fallback replaces a missing or non-string member, but not an empty string.
std::string string_or(const json& value, const char* key, const char* fallback) {
  if (value.is_object()) {
    auto it = value.find(key);
    if (it != value.end() && it->is_string()) return peer_text(it->get_ref<const std::string&>());
  }
  return fallback;
}
}  // namespace

Status check_management_authentication(const json& result) {
  if (!ok_is_true(result)) return fail("management authentication was rejected");
  return {};
}

Result<json> management_response_result(json response) {
  if (ok_is_true(response)) {
    auto it = response.find("result");
    if (it == response.end()) return fail("Broker management response did not include a result");
    // Moved rather than copied: a deeply nested result is not walked again.
    return std::move(*it);
  }
  // A response that is not an object also ends here, with both defaults in the message.
  return fail("Broker management request failed (" +
              string_or(response, "error", "management_request_failed") + "): " +
              string_or(response, "message", "management request failed"));
}

}  // namespace zorv
