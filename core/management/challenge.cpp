/*
 * Turns the Broker's opening line into a challenge and a public key, and compares that key with a
 * pinned one. Parsing accepts only a JSON object whose type is "challenge" and whose two texts are
 * present and not empty. The key comparison is a separate call, so a caller that pins a key must
 * make it after parsing.
 */
#include "core/management/challenge.hpp"

#include "core/management/required_string.hpp"
#include "core/base/text.hpp"

namespace zorv {

Result<ManagementChallenge> parse_management_challenge(std::string_view line) {
  auto value = parse_json_text(trim_ascii(line));
  if (!value) return fail(Error("invalid management challenge", std::move(value).error()));
  if (!value->is_object()) return fail("Broker did not return a management challenge");
  auto type = value->find("type");
  // The order of these tests matters: the iterator must be valid before it is read, and get_ref
  // throws on a value that is not a string.
  if (type == value->end() || !type->is_string() || type->get_ref<const std::string&>() != "challenge") {
    return fail("Broker did not return a management challenge");
  }
  auto challenge = required_json_string(*value, "challenge");
  if (!challenge) return fail(std::move(challenge).error());
  auto key = required_json_string(*value, "brokerPublicKey");
  if (!key) return fail(std::move(key).error());
  return ManagementChallenge{std::move(*challenge), std::move(*key)};
}

Status check_pinned_broker_key(std::string_view received, std::string_view pinned) {
  // A comparison of texts: a key written in another alphabet never matches.
  if (received != trim_ascii(pinned)) return fail("management Broker public key does not match the pinned key");
  return {};
}

}  // namespace zorv
