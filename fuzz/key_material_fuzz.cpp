// KEY headers from arbitrary JSON: session material, the TLS key and the AES-only derivation.
#include "core/protocol/key_material.hpp"

// Parses the input as one JSON value and hands it to three KEY header readers, whose results are
// dropped; fixed keys and salt keep each run repeatable.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  auto header = nlohmann::json::parse(data, data + size, nullptr, false);
  // With exceptions turned off, the parser marks bad JSON as discarded instead of throwing.
  if (header.is_discarded()) return 0;
  std::array<std::uint8_t, 32> key{};
  (void)SessionMaterial::from_key_header(header, key);
  (void)SessionMaterial::tls_key_from_header(header);
  std::array<std::uint8_t, 32> priv{};
  priv[0] = 9;
  std::array<std::uint8_t, 32> salt{};
  auto agreement = AesOnlyClientKeyAgreement::from_parts(priv, salt);
  if (agreement) {
    std::string pinned;
    // The pinned key comes from the header itself, so the two agree; the type check keeps get()
    // from throwing.
    if (header.is_object() && header.contains("brokerStaticPublicKey") && header["brokerStaticPublicKey"].is_string())
      pinned = header["brokerStaticPublicKey"].get<std::string>();
    (void)std::move(*agreement).derive_session_key(header, pinned);
  }
  return 0;
}
