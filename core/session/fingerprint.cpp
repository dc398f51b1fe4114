// The credential fingerprint that ties a publisher identity to the credentials it was made
// for: each field's length (8 bytes, big-endian) and text, hashed with SHA-256.
#include "core/base/bytes.hpp"
#include "core/crypto/base64url.hpp"
#include "core/crypto/primitives.hpp"
#include "core/session/commands.hpp"

namespace zorv {

std::string credential_fingerprint(std::string_view run_id, std::string_view client_id, std::string_view username,
                                   std::string_view password) {
  crypto::Sha256 sha;
  for (std::string_view field : {run_id, client_id, username, password}) {
    std::array<std::uint8_t, 8> length{};
    put_be<std::uint64_t>(length.data(), field.size());
    sha.update(length);
    sha.update(field);
  }
  auto digest = sha.finish();
  return base64url_encode(digest);
}

}  // namespace zorv
