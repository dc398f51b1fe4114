#pragma once
// Stored password verifiers: PBKDF2-HMAC-SHA256 with a random salt, written as
// "pbkdf2-sha256$<iterations>$<salt>$<hash>" (salt and hash in base64url). The password itself
// is never stored.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace zorv::devbroker {

inline constexpr std::uint32_t kPasswordIterations = 120'000;

// A verifier for `password` with a fresh salt. Error: "hash password" when the library fails.
Result<std::string> hash_password(std::string_view password, std::uint32_t iterations = kPasswordIterations);

// True when `password` matches `verifier` (compared in constant time). A malformed verifier
// never matches.
bool verify_password(std::string_view password, std::string_view verifier);

// Spends the same work as a real check, for principals that do not exist, so that the
// answer time does not tell whether a client identifier and user name are known.
void burn_password_check(std::string_view password);

}  // namespace zorv::devbroker
