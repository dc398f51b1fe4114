// AES-256-GCM: published vectors, in-place operation, reuse of one key schedule across
// nonces, and refusal of every kind of tampering.
#include <gtest/gtest.h>

#include "core/crypto/primitives.hpp"
#include "unit/vector_file.hpp"

namespace zorv::crypto {
namespace {

using test::from_hex;
using test::from_hex_fixed;
using test::to_hex;

// Runs the cipher over published hex vectors and then over deliberately damaged input. Each vector
// is sealed and opened in one buffer, so the same bytes go from plaintext to ciphertext and back.
// Key, nonce and tag are decoded to fixed sizes of 32, 12 and 16 bytes, while the associated data
// and text may have any length, including none. The later tests check that an instance survives
// failed opens and that one whose state was moved away reports failure.
struct GcmVector {
  const char* name;
  const char* key;
  const char* nonce;
  const char* aad;
  const char* plaintext;
  const char* ciphertext;
  const char* tag;
};

// Test cases 13 and 16 of the GCM specification (AES-256).
const GcmVector kVectors[] = {
    {"case 13 (empty)", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case 16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(Aes256Gcm, SealAndOpenPublishedVectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    auto gcm = Aes256Gcm::create(from_hex_fixed<32>(v.key));
    ASSERT_TRUE(gcm);
    auto nonce = from_hex_fixed<12>(v.nonce);
    auto aad = from_hex(v.aad);
    // Twice on one instance: every call must start from the key schedule, not from the last message.
    for (int round = 0; round < 2; ++round) {
      // Decoded anew in each round because seal overwrites the buffer with the ciphertext.
      auto data = from_hex(v.plaintext);
      std::array<std::uint8_t, 16> tag{};
      ASSERT_TRUE(gcm->seal(nonce, aad, data, tag));
      EXPECT_EQ(to_hex(data), v.ciphertext);
      EXPECT_EQ(to_hex(tag), v.tag);
      // Opens the output of the seal above with the tag it produced, so this also checks the two
      // operations against each other.
      ASSERT_TRUE(gcm->open(nonce, aad, data, tag));
      EXPECT_EQ(to_hex(data), v.plaintext);
    }
  }
}

TEST(Aes256Gcm, TamperingFailsAndTheInstanceStaysUsable) {
  // This vector has associated data and text, so every part has a byte to change. The empty case
  // would leave a[0] and c[c.size() - 1] out of range.
  const auto& v = kVectors[1];
  auto gcm = Aes256Gcm::create(from_hex_fixed<32>(v.key));
  ASSERT_TRUE(gcm);
  const auto nonce = from_hex_fixed<12>(v.nonce);
  const auto aad = from_hex(v.aad);
  const auto ciphertext = from_hex(v.ciphertext);
  const auto tag = from_hex_fixed<16>(v.tag);

  enum class Part { nonce, aad, ciphertext, tag };
  for (Part part : {Part::nonce, Part::aad, Part::ciphertext, Part::tag}) {
    // Fresh copies keep each round to a single damaged part, and they protect the originals from
    // open, which works in place on its buffer.
    auto n = nonce;
    auto a = aad;
    auto c = ciphertext;
    auto t = tag;
    switch (part) {
      // One flipped bit in the last of the 12 nonce bytes is enough to make the tag check fail.
      case Part::nonce: n[11] ^= 1; break;
      case Part::aad: a[0] ^= 0x80; break;
      case Part::ciphertext: c[c.size() - 1] ^= 1; break;
      case Part::tag: t[0] ^= 1; break;
    }
    auto opened = gcm->open(n, a, c, t);
    EXPECT_FALSE(opened) << "tampered part " << static_cast<int>(part);
  }
  // The same instance has just refused four messages and must still open the untouched one.
  auto c = ciphertext;
  EXPECT_TRUE(gcm->open(nonce, aad, c, tag));
  EXPECT_EQ(to_hex(c), v.plaintext);
}

TEST(Aes256Gcm, MovedFromInstanceFailsInsteadOfCrashing) {
  auto gcm = Aes256Gcm::create(from_hex_fixed<32>(kVectors[0].key));
  ASSERT_TRUE(gcm);
  // Only the cipher inside is moved from. The surrounding result still holds a value, so gcm-> may
  // be used below.
  Aes256Gcm moved = std::move(*gcm);
  std::array<std::uint8_t, 12> nonce{};
  std::array<std::uint8_t, 16> tag{};
  std::vector<std::uint8_t> data(4);
  EXPECT_FALSE(gcm->seal(nonce, {}, data, tag));
  EXPECT_FALSE(gcm->open(nonce, {}, data, tag));
  // The new owner must work with the very arguments that the moved-from instance refused, which
  // shows that the failures came from the lost state and not from the input.
  EXPECT_TRUE(moved.seal(nonce, {}, data, tag));
}

}  // namespace
}  // namespace zorv::crypto
