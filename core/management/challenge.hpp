#pragma once
// The plain-text challenge line that opens a management exchange.
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace zorv {

// The challenge line may not grow beyond this many bytes, LF included.
inline constexpr std::size_t kManagementChallengeLineLimit = 64 * 1024;

struct ManagementChallenge {
  std::string challenge;          // opaque, used verbatim
  std::string broker_public_key;  // base64url text as sent
};

// Parses one challenge line (surrounding white space, CR included, is ignored).
// Errors: "invalid management challenge" (cause: the parser's error), "Broker did not return a
// management challenge", "management response is missing challenge" / "... brokerPublicKey".
Result<ManagementChallenge> parse_management_challenge(std::string_view line);

// Compares the received key text byte for byte with the pinned text trimmed of white space.
// Error: "management Broker public key does not match the pinned key".
Status check_pinned_broker_key(std::string_view received, std::string_view pinned);

}  // namespace zorv
