// Session material, frame protection and the frame codec against the independent vectors,
// plus the replay rule and tag failures.
#include <gtest/gtest.h>

#include "core/crypto/primitives.hpp"
#include "core/management/frame.hpp"
#include "core/management/management_crypto.hpp"
#include "core/management/session_material.hpp"
#include "support.hpp"

namespace zorv {
namespace {

using test::Bytes;
using test::from_hex;
using test::management_vectors;
using test::to_hex;

Secret<32> vector_client_secret() {
  // The span below has a fixed length of 32 and does not check the vector, so the hex must decode
  // to at least 32 bytes.
  Bytes secret = from_hex(management_vectors()["clientSecretHex"].get<std::string>());
  return Secret<32>(std::span<const std::uint8_t, 32>(secret.data(), 32));
}

// The material is 40 bytes. As broker_body uses it, the first 32 are the AES key and the last
// four, from offset 36, are the nonce prefix for frames from the Broker.
ManagementMaterial vector_material() {
  Bytes bytes = from_hex(management_vectors()["sessionMaterialHex"].get<std::string>());
  return ManagementMaterial(std::span<const std::uint8_t, 40>(bytes.data(), 40));
}

Bytes material_bytes(const ManagementMaterial& m) { return Bytes(m.data(), m.data() + m.size()); }

// A Broker frame body sealed here directly with the primitives, for any sequence number.
Bytes broker_body(const ManagementMaterial& m, std::uint64_t seq, std::string_view payload) {
  // Sealing with the raw cipher lets a test choose the sequence freely, including 0, repeats and
  // steps back.
  auto cipher = crypto::Aes256Gcm::create(std::span<const std::uint8_t, 32>(m.data(), 32)).value();
  // The body is an 8-byte sequence, the ciphertext and a 16-byte tag, hence payload plus 24.
  Bytes body(24 + payload.size());
  // The sequence is written big-endian: for 1, the last shift is 56 - 56 = 0 and puts the 1 in
  // body[7].
  for (int i = 0; i < 8; ++i) body[i] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
  std::array<std::uint8_t, 12> nonce{};
  // The 12-byte nonce is the four prefix bytes followed by the eight sequence bytes, so it differs
  // for each sequence number under one key.
  std::copy_n(m.data() + 36, 4, nonce.begin());
  std::copy_n(body.begin(), 8, nonce.begin() + 4);
  std::copy(payload.begin(), payload.end(), body.begin() + 8);
  auto in_out = std::span(body).subspan(8, payload.size());
  auto tag = std::span(body).subspan(8 + payload.size()).first<16>();
  // The payload is encrypted in place. The sequence bytes stay readable but are authenticated, so
  // changing them breaks the tag.
  EXPECT_TRUE(cipher.seal(nonce, std::span(body).first(8), in_out, tag));
  return body;
}

TEST(ManagementSessionMaterial, MatchesTheIndependentVector) {
  const auto& v = management_vectors();
  auto secret = vector_client_secret();
  auto material = management_session_material(secret.span(), v["brokerPublicKey"].get<std::string>(),
                                              v["salt"].get<std::string>(), v["challenge"].get<std::string>());
  ASSERT_TRUE(material) << material.error().text();
  EXPECT_EQ(to_hex(material_bytes(*material)), v["sessionMaterialHex"].get<std::string>());
}

TEST(ManagementSessionMaterial, RefusesMalformedKeysAndSalts) {
  const auto& v = management_vectors();
  const std::string key = v["brokerPublicKey"].get<std::string>();
  const std::string salt = v["salt"].get<std::string>();
  // Keys and salts are unpadded base64url text of 43 characters for 32 bytes, so an added "="
  // fails to decode. Cut to 40 characters they are whole groups that decode to 30 bytes and reach
  // the length check; 42 characters fail already in decoding. The empty salt decodes to nothing
  // and fails on length.
  struct Case {
    std::string key, salt, error;
  } cases[] = {
      {key + "=", salt, "decode management Broker public key: "},
      {key.substr(0, 42), salt, "decode management Broker public key: "},
      {key.substr(0, 40), salt, "management Broker public key must be 32 bytes"},
      {key, salt + "=", "decode management salt: "},
      {key, salt.substr(0, 40), "management salt must be 32 bytes"},
      {key, "", "management salt must be 32 bytes"},
  };
  auto secret = vector_client_secret();
  for (const auto& c : cases) {
    auto material = management_session_material(secret.span(), c.key, c.salt, "challenge-0001");
    ASSERT_FALSE(material) << c.key << " / " << c.salt;
    // Only the start is compared, because the decoder's own words follow the colon in the decoding
    // errors.
    EXPECT_EQ(material.error().text().substr(0, c.error.size()), c.error) << c.key << " / " << c.salt;
  }
}

TEST(ManagementSessionMaterial, DependsOnTheWholeChallenge) {
  const auto& v = management_vectors();
  auto secret = vector_client_secret();
  auto a = management_session_material(secret.span(), v["brokerPublicKey"].get<std::string>(),
                                       v["salt"].get<std::string>(), "challenge-0001");
  // The challenge differs by one trailing space, which must change the material; trimming it
  // anywhere would make the two equal.
  auto b = management_session_material(secret.span(), v["brokerPublicKey"].get<std::string>(),
                                       v["salt"].get<std::string>(), "challenge-0001 ");
  ASSERT_TRUE(a && b);
  EXPECT_NE(material_bytes(*a), material_bytes(*b));
}

TEST(ManagementFrames, ClientFirstFrameMatchesTheVector) {
  const auto& frame = management_vectors()["clientFirstFrame"];
  auto crypto = ManagementCrypto::for_client(vector_material()).value();
  auto bytes = management_encode_frame(crypto, frame["value"]);
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(to_hex(*bytes), frame["bytesHex"].get<std::string>());
  // Sequence 1, and a body exactly 24 bytes longer than the compact payload.
  EXPECT_EQ(bytes->size(), 4 + 24 + frame["value"].dump().size());
  // The sequence follows the 4-byte length prefix, so it occupies bytes 4 to 11.
  EXPECT_EQ(to_hex(Bytes(bytes->begin() + 4, bytes->begin() + 12)), "0000000000000001");
  // The counter holds the next number to send, so it reads 2 once frame 1 is sealed.
  EXPECT_EQ(crypto.send_sequence(), 2u);
}

TEST(ManagementFrames, BrokerFirstFrameOpensOnTheClientSide) {
  const auto& frame = management_vectors()["brokerFirstFrame"];
  Bytes bytes = from_hex(frame["bytesHex"].get<std::string>());
  auto crypto = ManagementCrypto::for_client(vector_material()).value();
  auto length = management_frame_length(std::span<const std::uint8_t, 4>(bytes.data(), 4));
  ASSERT_TRUE(length);
  // The length prefix counts the body alone, not its own four bytes.
  ASSERT_EQ(*length, bytes.size() - 4);
  auto value = management_decode_frame_body(crypto, std::span(bytes).subspan(4));
  ASSERT_TRUE(value) << value.error().text();
  EXPECT_EQ(*value, frame["value"]);
  EXPECT_EQ(crypto.last_received_sequence(), 1u);
}

TEST(ManagementFrames, BrokerRolesReproduceBothVectorFrames) {
  const auto& v = management_vectors();
  // Both sides are built from the same material; the broker role swaps which prefix seals and
  // which one opens.
  auto broker = ManagementCrypto::for_broker(vector_material()).value();
  Bytes client_frame = from_hex(v["clientFirstFrame"]["bytesHex"].get<std::string>());
  auto request = management_decode_frame_body(broker, std::span(client_frame).subspan(4));
  ASSERT_TRUE(request) << request.error().text();
  EXPECT_EQ(*request, v["clientFirstFrame"]["value"]);
  // The answer carries sequence 1 although a request with sequence 1 was just opened: sending and
  // receiving are counted apart.
  auto answer = management_encode_frame(broker, v["brokerFirstFrame"]["value"]);
  ASSERT_TRUE(answer);
  EXPECT_EQ(to_hex(*answer), v["brokerFirstFrame"]["bytesHex"].get<std::string>());
}

TEST(ManagementFrames, SequencesFromTheBrokerMustStrictlyIncrease) {
  struct Case {
    std::vector<std::uint64_t> sequences;
    std::vector<bool> accepted;
  } cases[] = {
      {{0}, {false}},
      {{5, 9}, {true, true}},
      {{5, 5}, {true, false}},
      {{9, 5}, {true, false}},
      {{1, 2, 3}, {true, true, true}},
  };
  const auto material = vector_material();
  for (const auto& c : cases) {
    // Each case needs a new object, because the last received sequence would carry over from the
    // case before.
    auto crypto = ManagementCrypto::for_client(material).value();
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < c.sequences.size(); ++i) {
      auto out = crypto.open(broker_body(material, c.sequences[i], "{}"));
      const std::string name = "case starting " + std::to_string(c.sequences[0]) + ", frame " + std::to_string(i);
      EXPECT_EQ(bool(out), c.accepted[i]) << name;
      if (out) {
        last = c.sequences[i];
        EXPECT_EQ(test::to_text(*out), "{}") << name;
      } else {
        EXPECT_EQ(out.error().text(), "management frame was replayed or reordered") << name;
      }
      // A refused frame must leave the number as it was: after 5, 5 it is still 5.
      EXPECT_EQ(crypto.last_received_sequence(), last) << name;
    }
  }
}

TEST(ManagementFrames, ShortAndEmptyBodies) {
  const auto material = vector_material();
  auto crypto = ManagementCrypto::for_client(material).value();
  Bytes body = broker_body(material, 1, "");
  ASSERT_EQ(body.size(), 24u);

  // With 23 bytes there is no room for the sequence and the tag, so the length is checked before
  // anything is decrypted.
  auto too_short = crypto.open(std::span(body).first(23));
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error().text(), "management frame is too short");

  // 24 bytes open to an empty payload, which is not a JSON value.
  auto parsed = management_decode_frame_body(crypto, body);
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().text().find("parse error"), std::string::npos) << parsed.error().text();
  // The frame was authentic, so its sequence is used up even though the payload failed to parse.
  EXPECT_EQ(crypto.last_received_sequence(), 1u);
}

TEST(ManagementFrames, AlteredBodiesFailWithoutConsumingTheSequence) {
  const auto material = vector_material();
  const Bytes body = broker_body(material, 7, R"({"ok":true})");
  for (std::size_t at : {std::size_t{8}, body.size() - 1}) {  // ciphertext, then tag
    auto crypto = ManagementCrypto::for_client(material).value();
    Bytes altered = body;
    altered[at] ^= 0x01;
    auto out = crypto.open(altered);
    ASSERT_FALSE(out) << "byte " << at;
    EXPECT_EQ(out.error().text(), "decrypt management frame");
    EXPECT_EQ(crypto.last_received_sequence(), 0u);
    // The same object must still open the intact body. If the failed attempt had recorded sequence
    // 7 before the tag was checked, this would be refused as a replay.
    auto original = crypto.open(body);
    ASSERT_TRUE(original) << "byte " << at;
    EXPECT_EQ(test::to_text(*original), R"({"ok":true})");
    EXPECT_EQ(crypto.last_received_sequence(), 7u);
  }
}

TEST(ManagementFrames, OwnFrameFedBackFailsBecauseEachDirectionHasItsPrefix) {
  auto crypto = ManagementCrypto::for_client(vector_material()).value();
  auto body = crypto.seal(test::to_bytes(R"({"operation":"listPrincipals"})"));
  ASSERT_TRUE(body);
  auto out = crypto.open(*body);
  ASSERT_FALSE(out);
  // Sequence 1 is above the starting 0, so the replay rule lets the frame through and it is the
  // tag check that fails.
  EXPECT_EQ(out.error().text(), "decrypt management frame");
}

TEST(ManagementFrames, LengthPrefixIsCheckedAgainstTheLimit) {
  // The limit is 1,048,600 bytes: 1 MiB of payload plus the 24 bytes of sequence and tag.
  // 0x00100018 is exactly that and passes, while 0x19 in the last byte is one too many. A length
  // of zero passes here, as this check has only an upper bound; a body that short is refused when
  // it is opened.
  struct Case {
    Bytes prefix;
    bool accepted;
    std::uint32_t length;
  } cases[] = {
      {{0x00, 0x10, 0x00, 0x18}, true, 1'048'600},
      {{0x00, 0x10, 0x00, 0x19}, false, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF}, false, 0},
      {{0x00, 0x00, 0x00, 0x00}, true, 0},
  };
  for (const auto& c : cases) {
    auto length = management_frame_length(std::span<const std::uint8_t, 4>(c.prefix.data(), 4));
    EXPECT_EQ(bool(length), c.accepted) << test::to_hex(c.prefix);
    if (length) {
      EXPECT_EQ(*length, c.length);
    } else {
      EXPECT_EQ(length.error().text(), "management frame exceeds the client limit");
    }
  }
}

}  // namespace
}  // namespace zorv
