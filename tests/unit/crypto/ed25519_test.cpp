// Ed25519: RFC 8032 vectors, PKCS#8 PEM reading and writing, and refusal of every other key form.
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

TEST(Ed25519, Rfc8032Vectors) {
  struct Case {
    const char* name;
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Case cases[] = {
      {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = Ed25519PrivateKey::from_seed(from_hex_fixed<32>(c.secret));
    ASSERT_TRUE(key);
    auto public_key = key->public_key();
    ASSERT_TRUE(public_key);
    EXPECT_EQ(to_hex(*public_key), c.public_key);
    auto message = from_hex(c.message);
    auto signature = key->sign(message);
    ASSERT_TRUE(signature);
    EXPECT_EQ(to_hex(*signature), c.signature);

    EXPECT_TRUE(ed25519_verify(*public_key, message, *signature));
    auto bad_signature = *signature;
    bad_signature[63] ^= 1;
    EXPECT_FALSE(ed25519_verify(*public_key, message, bad_signature));
    auto longer = message;
    longer.push_back(0);
    EXPECT_FALSE(ed25519_verify(*public_key, longer, *signature));
  }
}

TEST(Ed25519, ManagementSignatureFromPem) {
  const auto& v = test::zorv_vectors().at("management");
  auto key = Ed25519PrivateKey::from_pem(v.at("servicePrivateKeyPem").get<std::string>());
  ASSERT_TRUE(key) << key.error().text();
  auto signature = key->sign(as_bytes(v.at("signedMessage").get<std::string>()));
  ASSERT_TRUE(signature);
  EXPECT_EQ(base64url_encode(*signature), v.at("signature"));
}

TEST(Ed25519, PemRoundTripOfGeneratedKeys) {
  auto a = Ed25519PrivateKey::generate();
  auto b = Ed25519PrivateKey::generate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(to_hex(*a->public_key()), to_hex(*b->public_key()));

  auto pem = a->to_pem();
  ASSERT_TRUE(pem);
  EXPECT_TRUE(pem->starts_with("-----BEGIN PRIVATE KEY-----\n")) << *pem;
  auto again = Ed25519PrivateKey::from_pem(*pem);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(to_hex(*again->public_key()), to_hex(*a->public_key()));
  auto signature = again->sign(as_bytes("hello"));
  ASSERT_TRUE(signature);
  EXPECT_TRUE(ed25519_verify(*a->public_key(), as_bytes("hello"), *signature));
}

TEST(Ed25519, OnlyUnencryptedPkcs8Ed25519PemIsRead) {
  const char* kNoBlock = "no PEM block labelled PRIVATE KEY (an unencrypted PKCS#8 key) found";
  struct Case {
    const char* name;
    const char* pem;
    const char* error;  // exact text, or null when only failure matters
  };
  const Case cases[] = {
      {"empty", "", kNoBlock},
      {"not PEM", "MC4CAQAwBQYDK2VwBCIEIFVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVV", kNoBlock},
      {"X25519 key", "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VuBCIEIFVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVV\n-----END PRIVATE KEY-----\n",
       "not an Ed25519 private key"},
      {"P-256 key in PKCS#8",
       "-----BEGIN PRIVATE KEY-----\n"
       "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgAAAAAAAAAAAAAAAA\n"
       "AAAAAAAAAAAAAAAAAAAAAAAAAAWhRANCAARRWQt6UVFA0teEyFYIZo/f74yC/R9b\n"
       "5SQhVUoNw9Az7eDBfaiQSnJ9iuG/Nr+KeSYNAS8A1NgIiNHQu0T9oW2k\n"
       "-----END PRIVATE KEY-----\n",
       "not an Ed25519 private key"},
      {"traditional EC label",
       "-----BEGIN EC PRIVATE KEY-----\n"
       "MHcCAQEEIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAFoAoGCCqGSM49\n"
       "AwEHoUQDQgAEUVkLelFRQNLXhMhWCGaP3++Mgv0fW+UkIVVKDcPQM+3gwX2okEpy\n"
       "fYrhvza/inkmDQEvANTYCIjR0LtE/aFtpA==\n"
       "-----END EC PRIVATE KEY-----\n",
       kNoBlock},
      {"encrypted PKCS#8 (must not prompt for a pass phrase)",
       "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
       "MIGjMF8GCSqGSIb3DQEFDTBSMDEGCSqGSIb3DQEFDDAkBBC4ndcVI+nOMeFO+Fvj\n"
       "VQndAgIIADAMBggqhkiG9w0CCQUAMB0GCWCGSAFlAwQBKgQQXT5RNsEid6Fo7KFW\n"
       "g5G28wRA0tBeRMdheUdc95gM8+/ig4b9H1MxaDOAEgQO59ma8BuzVqyNelAwANjF\n"
       "IF2yZVb0XwqSb5Hj0h12BlQOYJWB/w==\n"
       "-----END ENCRYPTED PRIVATE KEY-----\n",
       kNoBlock},
      {"truncated body", "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIFVVVVVVVVVV\n-----END PRIVATE KEY-----\n",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = Ed25519PrivateKey::from_pem(c.pem);
    ASSERT_FALSE(key);
    const std::string text = key.error().text();
    EXPECT_FALSE(text.empty());
    if (c.error != nullptr) {
      EXPECT_EQ(text, c.error);
    }
    // The cause names the problem, never the key.
    EXPECT_EQ(text.find("VVVV"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace zorv::crypto
