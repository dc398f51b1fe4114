#pragma once
// What the Broker accepts as a principal description.
#include "tools/devbroker/principal_store.hpp"
#include "tools/devbroker/refusal.hpp"

namespace zorv::devbroker {

inline constexpr std::size_t kMaxIdentityBytes = 128;
inline constexpr std::size_t kMaxPatterns = 256;
inline constexpr std::size_t kMaxGrants = 64;

// Client identifier and user name: 1..128 bytes of UTF-8 without control characters and not
// only white space.
bool valid_identity(std::string_view text);

// Checks every member: identity, kind (1..64 bytes, not blank), publish and subscribe
// patterns (valid filters), grants ("broadcast", or "shared" with a share group).
// Refusal code: "invalid_principal".
Outcome<void> check_principal(const Principal& principal);

}  // namespace zorv::devbroker
