// SHA-256, X25519 and HKDF-SHA-256 against published vectors and the independent
// implementation's management key derivation.
#include <gtest/gtest.h>

#include "core/crypto/base64url.hpp"
#include "core/crypto/primitives.hpp"
#include "unit/vector_file.hpp"

namespace zorv::crypto {
namespace {

using test::as_bytes;
using test::from_hex;
using test::from_hex_fixed;
using test::to_hex;

const char kSha448Bits[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(Sha256, PublishedDigests) {
  struct Case {
    std::string_view input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {kSha448Bits, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(sha256(as_bytes(c.input))), c.digest) << '"' << c.input << '"';
}

TEST(Sha256, IncrementalMatchesOneShotAndRestartsAfterFinish) {
  std::string_view text = kSha448Bits;
  Sha256 hash;
  hash.update(text.substr(0, 1));
  hash.update(std::string_view());
  hash.update(as_bytes(text.substr(1, 30)));
  hash.update(text.substr(31));
  EXPECT_EQ(to_hex(hash.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  hash.update("abc");
  EXPECT_EQ(to_hex(hash.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(X25519, ScalarMultiplicationVector) {
  // RFC 7748 section 5.2, first vector.
  auto scalar = from_hex_fixed<32>("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  auto u = from_hex_fixed<32>("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  auto out = x25519_shared_secret(scalar, u);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(to_hex(out->span()), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
}

TEST(X25519, DiffieHellmanVector) {
  // RFC 7748 section 6.1.
  auto alice = from_hex_fixed<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  auto bob = from_hex_fixed<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  auto alice_public = x25519_public_key(alice);
  auto bob_public = x25519_public_key(bob);
  ASSERT_TRUE(alice_public && bob_public);
  EXPECT_EQ(to_hex(*alice_public), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(*bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  auto k1 = x25519_shared_secret(alice, *bob_public);
  auto k2 = x25519_shared_secret(bob, *alice_public);
  ASSERT_TRUE(k1 && k2);
  EXPECT_EQ(to_hex(k1->span()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(to_hex(k2->span()), to_hex(k1->span()));
}

TEST(X25519, PeerKeyOfSmallOrderIsAnError) {
  // The all-zero point yields an all-zero secret, which the library refuses.
  Key32 own{};
  own[0] = 9;
  Key32 zero_point{};
  auto out = x25519_shared_secret(own, zero_point);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "X25519 key agreement failed");
}

TEST(Hkdf, Rfc5869Vectors) {
  struct Case {
    const char* name;
    const char* ikm;
    const char* salt;
    const char* info;
    const char* prk;
    const char* okm;
  };
  const Case cases[] = {
      {"A.1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.3 (empty salt and info)", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prk = hkdf_extract(from_hex(c.salt), from_hex(c.ikm));
    ASSERT_TRUE(prk) << prk.error().text();
    EXPECT_EQ(to_hex(prk->span()), c.prk);
    std::vector<std::uint8_t> okm(42);
    auto expanded = hkdf_expand(prk->span(), from_hex(c.info), okm);
    ASSERT_TRUE(expanded) << expanded.error().text();
    EXPECT_EQ(to_hex(okm), c.okm);
  }
}

TEST(Hkdf, ExpandRefusesImpossibleLengths) {
  Key32 prk{};
  std::vector<std::uint8_t> too_long(255 * 32 + 1);
  EXPECT_FALSE(hkdf_expand(prk, {}, too_long));
  EXPECT_FALSE(hkdf_expand(prk, {}, std::span<std::uint8_t>()));
}

TEST(KeyAgreementVectors, ManagementSessionMaterial) {
  const auto& v = test::zorv_vectors().at("management");
  auto secret = from_hex_fixed<32>(v.at("clientSecretHex").get<std::string>());
  auto broker = base64url_decode(v.at("brokerPublicKey").get<std::string>());
  auto salt = base64url_decode(v.at("salt").get<std::string>());
  ASSERT_TRUE(broker && salt);
  ASSERT_EQ(broker->size(), 32u);

  // The client public key the independent implementation sent for this secret.
  auto own_public = x25519_public_key(secret);
  ASSERT_TRUE(own_public);
  auto line = nlohmann::json::parse(v.at("authenticationLine").get<std::string>());
  EXPECT_EQ(base64url_encode(*own_public), line.at("clientPublicKey"));

  auto shared = x25519_shared_secret(secret, std::span<const std::uint8_t, 32>(*broker));
  ASSERT_TRUE(shared);
  auto prk = hkdf_extract(*salt, shared->span());
  ASSERT_TRUE(prk);
  std::string info = std::string("ZORV/1 management session") + '\0' + v.at("challenge").get<std::string>();
  std::vector<std::uint8_t> material(40);
  ASSERT_TRUE(hkdf_expand(prk->span(), as_bytes(info), material));
  EXPECT_EQ(to_hex(material), v.at("sessionMaterialHex"));
}

}  // namespace
}  // namespace zorv::crypto
