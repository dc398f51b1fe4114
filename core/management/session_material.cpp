/*
 * Derives the session bytes in a fixed chain: decode both texts, run X25519, extract with the
 * salt, then expand with the label and challenge.
 */
#include "core/management/session_material.hpp"

#include <string>
#include <vector>

#include "core/crypto/base64url.hpp"
#include "core/crypto/primitives.hpp"

namespace zorv {

namespace {
// The label feeds the derivation, so changing one character gives different keys from a peer that
// keeps the old one.
constexpr std::string_view kInfoLabel = "ZORV/1 management session";
}  // namespace

Result<ManagementMaterial> management_session_material(std::span<const std::uint8_t, 32> own_secret,
                                                       std::string_view broker_public_key, std::string_view salt,
                                                       std::string_view challenge) {
  auto peer = base64url_decode(broker_public_key);
  if (!peer) return fail(Error("decode management Broker public key", std::move(peer).error()));
  // The fixed-size span below reads exactly 32 bytes from this buffer, so the length must be
  // settled first.
  if (peer->size() != 32) return fail("management Broker public key must be 32 bytes");
  auto salt_bytes = base64url_decode(salt);
  if (!salt_bytes) return fail(Error("decode management salt", std::move(salt_bytes).error()));
  if (salt_bytes->size() != 32) return fail("management salt must be 32 bytes");

  // The shared secret is used as it is: an all-zero result is not refused.
  auto shared = crypto::x25519_shared_secret(own_secret, std::span<const std::uint8_t, 32>(peer->data(), 32));
  if (!shared) return fail(Error("derive management session key", std::move(shared).error()));
  auto prk = crypto::hkdf_extract(*salt_bytes, shared->span());
  if (!prk) return fail(Error("derive management session key", std::move(prk).error()));

  // info = label, one zero byte, the challenge text.
  std::vector<std::uint8_t> info;
  // The label has 25 characters, so a 43-character challenge gives 25 + 1 + 43 = 69 bytes.
  info.reserve(kInfoLabel.size() + 1 + challenge.size());
  info.insert(info.end(), kInfoLabel.begin(), kInfoLabel.end());
  info.push_back(0);
  info.insert(info.end(), challenge.begin(), challenge.end());

  ManagementMaterial material;
  // SHA-256 yields 32 bytes a block, so the 40 bytes are the whole first block and 8 bytes of the
  // second.
  auto expanded = crypto::hkdf_expand(prk->span(), info, material.span());
  if (!expanded) return fail(Error("derive management session key", std::move(expanded).error()));
  return material;
}

}  // namespace zorv
