#include "tools/web/access_token.hpp"

#include <openssl/crypto.h>

#include "core/crypto/random.hpp"

namespace zorv::web {

std::string make_access_token() { return random_id(32); }

bool bearer_matches(std::string_view authorization, std::string_view token) {
  constexpr std::string_view scheme = "Bearer ";
  if (token.empty() || !authorization.starts_with(scheme)) return false;
  std::string_view presented = authorization.substr(scheme.size());
  // The length is not secret (every token has 43 characters); the contents are.
  if (presented.size() != token.size()) return false;
  return CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

}  // namespace zorv::web
