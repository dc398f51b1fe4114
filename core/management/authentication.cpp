/*
 * Builds the text that a client signs to authenticate and the JSON line that carries the
 * signature. The signing function joins the two: it builds the message, signs its bytes, encodes
 * the signature as base64url and passes it to the line builder with the same fields. The challenge
 * goes into the signed message but not into the line, so whoever verifies the signature must
 * supply it from its own side.
 */
#include "core/management/authentication.hpp"

#include "core/base/json_args.hpp"
#include "core/crypto/base64url.hpp"

namespace zorv {

std::string management_authentication_message(std::string_view service_id, std::string_view challenge,
                                              std::int64_t timestamp, std::string_view client_public_key,
                                              std::string_view salt) {
  // Fields are joined as they are, without escaping, and both sides must build identical bytes or
  // the signature does not verify. For example, service "s", challenge "c", timestamp 5, key "k"
  // and salt "x" give "ZORV-MGMT/1\ns\nc\n5\nk\nx".
  std::string message = "ZORV-MGMT/1\n";
  message.append(service_id).append("\n");
  message.append(challenge).append("\n");
  message.append(std::to_string(timestamp)).append("\n");
  message.append(client_public_key).append("\n");
  message.append(salt);
  return message;
}

Result<std::string> management_authentication_line(std::string_view client_public_key, std::string_view salt,
                                                   std::string_view service_id, std::string_view signature,
                                                   std::int64_t timestamp) {
  // The keys are already in ascending order, which is the order the object is written in.
  json line = {{"clientPublicKey", client_public_key},
               {"salt", salt},
               {"serviceId", service_id},
               {"signature", signature},
               {"timestamp", timestamp}};
  // dump() throws on text that is not valid UTF-8; the catch turns that into an error result.
  try {
    return line.dump() + "\n";
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

Result<std::string> signed_management_authentication_line(const crypto::Ed25519PrivateKey& key,
                                                          std::string_view service_id, std::string_view challenge,
                                                          std::int64_t timestamp, std::string_view client_public_key,
                                                          std::string_view salt) {
  const std::string message =
      management_authentication_message(service_id, challenge, timestamp, client_public_key, salt);
  auto signature = key.sign(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  if (!signature) return fail(Error("sign management authentication", std::move(signature).error()));
  return management_authentication_line(client_public_key, salt, service_id, base64url_encode(*signature), timestamp);
}

}  // namespace zorv
