// The scripted Broker's own wire code against the independent vectors: the peer that checks
// the client must itself be right.
#include <gtest/gtest.h>

#include "support/broker_wire.hpp"
#include "unit/vector_file.hpp"

namespace zorv::test {
namespace {

// Every value other than "ZS" counts as a datagram.
std::uint16_t magic_of(const std::string& m) { return m == "ZS" ? wire::STREAM : wire::DATAGRAM; }

Prefix4 prefix(const json& v, const char* key) {
  // The hex must hold at least four bytes; the length is not checked here.
  auto b = from_hex(v[key].get<std::string>());
  return {b[0], b[1], b[2], b[3]};
}

TEST(BrokerWire, EncodesThePlainVectors) {
  for (const auto& v : zorv_vectors()["plainRecords"]) {
    SCOPED_TRACE(v["name"].get<std::string>());
    auto encoded = encode_wire(magic_of(v["magic"]), v["type"].get<std::uint8_t>(), v["header"],
                               from_hex(v["payloadHex"].get<std::string>()));
    EXPECT_EQ(to_hex(encoded), v["bytesHex"].get<std::string>());
    // Decoding our own output checks the reader against the same vector; a null protection means a
    // plain record.
    auto parsed = decode_wire(encoded, magic_of(v["magic"]), nullptr);
    ASSERT_TRUE(parsed.record) << parsed.error;
    EXPECT_EQ(parsed.record->header, v["header"]);
  }
}

TEST(BrokerWire, OpensTheClientsProtectedVectorsAndSealsTheBrokers) {
  const json& p = zorv_vectors()["protection"];
  auto key = from_hex_fixed<32>(p["keyHex"].get<std::string>());
  // The Broker's side: it seals with the server prefix and opens with the client prefix.
  PeerProtection broker(key, prefix(p, "serverPrefixHex"), prefix(p, "clientPrefixHex"));
  // One PeerProtection opens all the records in file order, since it remembers the sequence; they
  // must count 1, 2, 3 without a gap.
  std::uint64_t expected_seq = 1;
  for (const auto& v : p["clientStreamRecords"]) {
    SCOPED_TRACE(v["name"].get<std::string>());
    auto parsed = decode_wire(from_hex(v["bytesHex"].get<std::string>()), wire::STREAM, &broker);
    ASSERT_TRUE(parsed.record) << parsed.error;
    EXPECT_EQ(parsed.record->seq, expected_seq++);
  }
  const json& message = p["brokerStreamRecords"][0];
  // Opened from the client's side, hence the swapped prefixes. The temporary PeerProtection lives
  // until the end of the full expression, so the raw pointer stays valid during the call.
  auto original = decode_wire(from_hex(message["bytesHex"].get<std::string>()), wire::STREAM,
                              std::make_unique<PeerProtection>(key, prefix(p, "clientPrefixHex"),
                                                               prefix(p, "serverPrefixHex")).get());
  ASSERT_TRUE(original.record) << original.error;
  json header = original.record->header;
  // The sealing side numbers the record itself. The bytes can match the vector only if the fresh
  // object arrives at the same seq, which is why `broker` is not reused.
  header.erase("seq");
  PeerProtection fresh(key, prefix(p, "serverPrefixHex"), prefix(p, "clientPrefixHex"));
  EXPECT_EQ(to_hex(encode_wire(wire::STREAM, wire::MESSAGE, header, original.record->payload, &fresh)),
            message["bytesHex"].get<std::string>());

  // Datagrams use the same key with their own pair of prefixes, so they need a separate object.
  PeerProtection udp(key, prefix(p, "udpServerPrefixHex"), prefix(p, "udpClientPrefixHex"));
  auto bind = decode_wire(from_hex(p["clientDatagrams"][0]["bytesHex"].get<std::string>()), wire::DATAGRAM, &udp);
  ASSERT_TRUE(bind.record) << bind.error;
  EXPECT_EQ(bind.record->type, wire::UDP_BIND);
}

TEST(BrokerWire, RefusesATamperedOrReplayedRecord) {
  const json& p = zorv_vectors()["protection"];
  auto key = from_hex_fixed<32>(p["keyHex"].get<std::string>());
  auto auth = from_hex(p["clientStreamRecords"][0]["bytesHex"].get<std::string>());
  PeerProtection broker(key, prefix(p, "serverPrefixHex"), prefix(p, "clientPrefixHex"));
  auto tampered = auth;
  tampered[4 + 7] ^= 1;  // a header byte (authenticated, not encrypted)
  EXPECT_FALSE(decode_wire(tampered, wire::STREAM, &broker).record);
  // A new object, so the accepted record does not depend on what the failed attempt left behind in
  // `broker`.
  PeerProtection again(key, prefix(p, "serverPrefixHex"), prefix(p, "clientPrefixHex"));
  EXPECT_TRUE(decode_wire(auth, wire::STREAM, &again).record);
  // Only the state kept in `again` tells this call from the one before; the bytes are identical.
  EXPECT_FALSE(decode_wire(auth, wire::STREAM, &again).record);  // the same seq twice
}

TEST(BrokerWire, DerivesTheAesOnlyKeyOfTheVectors) {
  const json& v = zorv_vectors()["aesOnlyKeyAgreement"];
  // X25519 is symmetric: the client's private key with the Broker's public key gives the
  // shared secret the Broker computes from its side.
  auto own = from_hex_fixed<32>(v["clientPrivateKeyHex"].get<std::string>());
  auto broker_public = b64url_decode(v["brokerStaticPublicKey"].get<std::string>());
  auto salt = b64url_decode(v["clientSalt"].get<std::string>());
  // Both are optionals and are dereferenced below; the span also takes 32 bytes from the key
  // without checking its length.
  ASSERT_TRUE(broker_public && salt);
  auto key = aes_only_session_key(own, std::span<const std::uint8_t, 32>(broker_public->data(), 32), *salt);
  ASSERT_TRUE(key);
  EXPECT_EQ(to_hex(*key), v["sessionKeyHex"].get<std::string>());
}

TEST(BrokerWire, Base64urlIsStrict) {
  EXPECT_EQ(b64url(bytes_of("hi")), "aGk");
  EXPECT_EQ(b64url_decode("aGk"), bytes_of("hi"));
  // In turn: padding, a character of the ordinary base64 alphabet, leftover bits that are not
  // zero, and a lone character. "hi" is 16 bits, so its third character carries 4 bits of data and
  // 2 zero bits: 'k' is 100100, while 'l' is 100101 and would decode to the same bytes.
  for (const char* bad : {"aGk=", "aG+k", "aGl", "a"}) EXPECT_FALSE(b64url_decode(bad)) << bad;
}

}  // namespace
}  // namespace zorv::test
