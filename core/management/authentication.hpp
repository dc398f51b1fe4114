#pragma once
// The client's authentication line and the message its Ed25519 signature covers.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/crypto/primitives.hpp"

namespace zorv {

// "ZORV-MGMT/1" LF service_id LF challenge LF timestamp LF client_public_key LF salt,
// with no LF after the last field.
std::string management_authentication_message(std::string_view service_id, std::string_view challenge,
                                              std::int64_t timestamp, std::string_view client_public_key,
                                              std::string_view salt);

// The compact JSON object {clientPublicKey, salt, serviceId, signature, timestamp} in that
// order, followed by exactly one LF. Error: the serialiser's error for text that is not UTF-8.
Result<std::string> management_authentication_line(std::string_view client_public_key, std::string_view salt,
                                                   std::string_view service_id, std::string_view signature,
                                                   std::int64_t timestamp);

// Signs the message built from these fields with `key` and returns the authentication line.
// Errors: "sign management authentication" (cause: the primitive's error), the serialiser's.
Result<std::string> signed_management_authentication_line(const crypto::Ed25519PrivateKey& key,
                                                          std::string_view service_id, std::string_view challenge,
                                                          std::int64_t timestamp, std::string_view client_public_key,
                                                          std::string_view salt);

}  // namespace zorv
