// Key material from KEY headers and the client half of the AES-only key agreement.
#include <gtest/gtest.h>

#include "core/crypto/base64url.hpp"
#include "core/crypto/primitives.hpp"
#include "core/protocol/key_material.hpp"
#include "unit/protocol/protected_layout.hpp"
#include "unit/vector_file.hpp"

namespace zorv {
namespace {

using nlohmann::json;
using test::from_hex;
using test::from_hex_fixed;
using test::to_hex;
using crypto::Key32;

const json& protection_vectors() { return test::zorv_vectors().at("protection"); }

// The vectors hold hex while KEY headers carry base64url, so the value is decoded and encoded
// again. A name the vectors lack throws from at().
std::string b64_of_hex(const char* name) {
  return base64url_encode(from_hex(protection_vectors().at(name).get<std::string>()));
}

// A KEY header as the Broker sends it in TLS mode, built from the protection vectors.
json tls_key_header() {
  // The token goes in as plain text, unlike the key and the prefixes, and must come back from
  // from_key_header unchanged.
  return json{{"clientPrefix", b64_of_hex("clientPrefixHex")},
              {"disabled", false},
              {"key", b64_of_hex("keyHex")},
              {"serverPrefix", b64_of_hex("serverPrefixHex")},
              {"udpAssociationToken", "tok"},
              {"udpClientPrefix", b64_of_hex("udpClientPrefixHex")},
              {"udpServerPrefix", b64_of_hex("udpServerPrefixHex")}};
}

// A success becomes "(accepted)", which equals none of the expected errors, so a header accepted
// by mistake fails the comparison with a readable text and error() is not called on a success.
std::string error_of(const auto& result) { return result ? std::string("(accepted)") : result.error().text(); }

TEST(SessionMaterial, TlsKeyFromHeader) {
  auto key = SessionMaterial::tls_key_from_header(tls_key_header());
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(to_hex(key->span()), protection_vectors().at("keyHex"));

  const std::string key31 = base64url_encode(std::vector<std::uint8_t>(31, 7));
  // Three bytes of 0xfb encode as "-_v7", so this text starts with "-". The standard-alphabet case
  // swaps that first character for "+", which is why its error is expected at offset 0.
  const std::string key32 = base64url_encode(std::vector<std::uint8_t>(32, 0xfb));  // contains "-" and "_"
  struct Case {
    const char* name;
    json key;  // null: member absent
    const char* error;
  };
  // A value of the wrong type or length gives the error that names the member, while malformed
  // base64url passes on the decoder's own text. 32 bytes take 43 characters, so key32 + "=" is
  // correctly padded ordinary base64 and still has to be refused.
  const Case cases[] = {
      {"absent", nullptr, "invalid ZORV KEY key"},
      {"not a string", 42, "invalid ZORV KEY key"},
      {"empty", "", "invalid ZORV KEY key"},
      {"31 bytes", key31, "invalid ZORV KEY key"},
      {"padded", key32 + "=", "invalid base64url: padding is not allowed"},
      {"standard alphabet", "+" + key32.substr(1), "invalid base64url character at offset 0"},
  };
  for (const auto& c : cases) {
    json header = tls_key_header();
    if (c.key.is_null()) {
      header.erase("key");
    } else {
      header["key"] = c.key;
    }
    EXPECT_EQ(error_of(SessionMaterial::tls_key_from_header(header)), c.error) << c.name;
  }
  // A header that is no object must end in the same error as a missing member, not in an exception
  // from the JSON library.
  EXPECT_EQ(error_of(SessionMaterial::tls_key_from_header(json::array())), "invalid ZORV KEY key");
}

TEST(SessionMaterial, FromKeyHeaderReadsPrefixesAndToken) {
  auto key = from_hex_fixed<32>(protection_vectors().at("keyHex").get<std::string>());
  // The key is handed over separately from the header, because tls_key_from_header or the key
  // agreement has produced it beforehand. The four prefixes and the token come from the header.
  auto material = SessionMaterial::from_key_header(tls_key_header(), key);
  ASSERT_TRUE(material) << material.error().text();
  EXPECT_EQ(to_hex(material->key.span()), protection_vectors().at("keyHex"));
  EXPECT_EQ(to_hex(material->client_prefix), protection_vectors().at("clientPrefixHex"));
  EXPECT_EQ(to_hex(material->server_prefix), protection_vectors().at("serverPrefixHex"));
  EXPECT_EQ(to_hex(material->udp_client_prefix), protection_vectors().at("udpClientPrefixHex"));
  EXPECT_EQ(to_hex(material->udp_server_prefix), protection_vectors().at("udpServerPrefixHex"));
  EXPECT_EQ(material->udp_association_token, "tok");
}

TEST(SessionMaterial, FromKeyHeaderNamesTheFirstBadField) {
  struct Case {
    const char* name;
    const char* field;
    json value;  // null: member absent
    const char* error;
  };
  // Only one member is bad per case, so the error can be tied to it. A prefix is four bytes, or
  // six characters without padding; the seven characters of "AQIDBAU" carry 42 bits, hence five
  // whole bytes, and decode properly but fail on length. Decoder errors do not name the member,
  // and the token has a message of its own.
  const Case cases[] = {
      {"padded client prefix", "clientPrefix", "AQIDBA==", "invalid base64url: padding is not allowed"},
      {"standard-alphabet server prefix", "serverPrefix", "+/8AAA", "invalid base64url character at offset 0"},
      {"five-byte server prefix", "serverPrefix", "AQIDBAU", "invalid ZORV KEY serverPrefix"},
      {"absent UDP client prefix", "udpClientPrefix", nullptr, "invalid ZORV KEY udpClientPrefix"},
      {"numeric UDP server prefix", "udpServerPrefix", 16909060, "invalid ZORV KEY udpServerPrefix"},
      {"absent token", "udpAssociationToken", nullptr, "missing UDP association token"},
      {"numeric token", "udpAssociationToken", 7, "missing UDP association token"},
  };
  Key32 key{};
  for (const auto& c : cases) {
    json header = tls_key_header();
    if (c.value.is_null()) {
      header.erase(c.field);
    } else {
      header[c.field] = c.value;
    }
    EXPECT_EQ(error_of(SessionMaterial::from_key_header(header, key)), c.error) << c.name;
  }
  // With no member readable at all, the error names clientPrefix, which fixes it as the first one
  // checked.
  EXPECT_EQ(error_of(SessionMaterial::from_key_header(json("KEY"), key)), "invalid ZORV KEY clientPrefix");
}

TEST(SessionMaterial, FromKeyHeaderRefusesEqualPrefixes) {
  // Two equal prefixes would seal two records under one key and nonce. The error names the
  // later member of the first equal pair, in the header's order.
  const char* names[] = {"clientPrefix", "serverPrefix", "udpClientPrefix", "udpServerPrefix"};
  Key32 key{};
  // Visits the six pairs. With first = 1 and later = 3, serverPrefix is copied over
  // udpServerPrefix and the error must name udpServerPrefix. This needs four distinct prefixes in
  // the vectors, or another pair would be reported first.
  for (int first = 0; first < 4; ++first) {
    for (int later = first + 1; later < 4; ++later) {
      json header = tls_key_header();
      header[names[later]] = header[names[first]];
      EXPECT_EQ(error_of(SessionMaterial::from_key_header(header, key)),
                std::string("invalid ZORV KEY ") + names[later])
          << names[first] << " = " << names[later];
    }
  }
  // With all four equal, the first equal pair is clientPrefix and serverPrefix, so serverPrefix is
  // named; a check that reported the last duplicate would name udpServerPrefix instead.
  json all_equal = tls_key_header();
  for (const char* name : names) all_equal[name] = all_equal["clientPrefix"];
  EXPECT_EQ(error_of(SessionMaterial::from_key_header(all_equal, key)), "invalid ZORV KEY serverPrefix");
}

TEST(SessionMaterial, ClientSideProtectionMatchesTheVectors) {
  auto key = from_hex_fixed<32>(protection_vectors().at("keyHex").get<std::string>());
  auto material = SessionMaterial::from_key_header(tls_key_header(), key);
  ASSERT_TRUE(material);
  // Takes entry 0 of a list, so the records sealed below must be the first ones of their
  // protection object. Sealing another record before them would advance the send sequence and
  // break the byte comparison.
  auto first_record = [](const char* list) {
    return from_hex(protection_vectors().at(list).at(0).at("bytesHex").get<std::string>());
  };

  // What the client sends on the stream and over UDP is what the other implementation sent.
  auto stream_send = material->stream_protection(Role::client);
  auto udp_send = material->udp_protection(Role::client);
  ASSERT_TRUE(stream_send && udp_send);
  // A stream delivers records in order, while datagrams can be lost or reordered, so only the UDP
  // protection is to be in window mode.
  EXPECT_FALSE(stream_send->window_mode());
  EXPECT_TRUE(udp_send->window_mode());
  // The sealed bytes are compared whole, so every header value here has to equal the one in the
  // vectors. The order of the members does not matter, since nlohmann::json keeps them sorted by
  // key.
  auto auth = test::seal_record(*stream_send, json{{"clientId", "c"}, {"password", "p"}, {"requestId", "req000000001"},
                                                   {"username", "u"}},
                                {}, 3);
  ASSERT_TRUE(auth);
  EXPECT_EQ(to_hex(*auth), to_hex(first_record("clientStreamRecords")));
  auto bind = test::seal_record(*udp_send, json{{"udpAssociationToken", "tok"}}, {}, 40, 0x5A55);
  ASSERT_TRUE(bind);
  EXPECT_EQ(to_hex(*bind), to_hex(first_record("clientDatagrams")));

  // And the client reads what the Broker sends on the stream.
  auto stream_receive = material->stream_protection(Role::client);
  ASSERT_TRUE(stream_receive);
  // This protection was made with Role::client like the sending one, yet it opens what the Broker
  // sealed: the role selects the side, and one object covers both directions.
  auto message = test::open_record(*stream_receive, first_record("brokerStreamRecords"));
  ASSERT_TRUE(message) << message.error().text();
  EXPECT_EQ(std::string(message->begin(), message->end()), "hi");

  auto udp_receive = material->udp_protection(Role::client);
  ASSERT_TRUE(udp_receive);
  EXPECT_TRUE(udp_receive->window_mode());
}

// --- AES-only key agreement -------------------------------------------------------------

const json& agreement_vectors() { return test::zorv_vectors().at("aesOnlyKeyAgreement"); }

// Rebuilds the client half from a fixed private key and salt, so that the public key and the
// session key can be compared with the vectors. A test takes a new agreement for each derivation
// it expects to succeed, because derive_session_key consumes the object.
AesOnlyClientKeyAgreement vector_agreement() {
  auto private_key = from_hex_fixed<32>(agreement_vectors().at("clientPrivateKeyHex").get<std::string>());
  auto salt = base64url_decode(agreement_vectors().at("clientSalt").get<std::string>());
  // EXPECT is used because the ASSERT macros return void and do not compile in a function that
  // returns a value. The size matters below: a span of fixed extent 32 requires exactly 32 bytes.
  EXPECT_TRUE(salt && salt->size() == 32);
  auto agreement = AesOnlyClientKeyAgreement::from_parts(private_key, std::span<const std::uint8_t, 32>(*salt));
  EXPECT_TRUE(agreement);
  return std::move(*agreement);
}

// Takes the broker key as given, without checking it, so that tests can put malformed keys in. The
// reply holds no session key; the client derives it from the broker's public key and its own half.
json aes_only_key_header(std::string broker_key) {
  return json{{"brokerStaticPublicKey", std::move(broker_key)},
              {"clientPrefix", "AQIDBA"},
              {"mode", "x25519-hkdf-sha256"},
              {"requestId", "r"},
              {"seq", 1}};
}

TEST(AesOnlyKeyAgreement, AgreesWithIndependentImplementation) {
  auto agreement = vector_agreement();
  EXPECT_EQ(agreement.client_public_key(), agreement_vectors().at("clientPublicKey"));
  EXPECT_EQ(agreement.client_salt(), agreement_vectors().at("clientSalt"));
  const std::string broker = agreement_vectors().at("brokerStaticPublicKey");
  // The second argument is the pinned key, compared with the text in the header. Passing the same
  // string for both gets past that check.
  auto key = std::move(agreement).derive_session_key(aes_only_key_header(broker), broker);
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(to_hex(key->span()), agreement_vectors().at("sessionKeyHex"));

  // The agreement is spent: its private key is gone, so it cannot produce the key again.
  auto again = std::move(agreement).derive_session_key(aes_only_key_header(broker), broker);
  // An error and a different key both pass; only getting the old session key back fails. Testing
  // !again first keeps again-> away from an error result.
  EXPECT_TRUE(!again || to_hex(again->span()) != agreement_vectors().at("sessionKeyHex"));
}

TEST(AesOnlyKeyAgreement, RefusesBadResponsesInOrder) {
  const std::string broker = agreement_vectors().at("brokerStaticPublicKey");
  const std::string short_key = base64url_encode(std::vector<std::uint8_t>(31, 1));
  std::string standard = broker;
  // The vector's broker key has to contain a "-", since find() would otherwise return npos and
  // index out of range. The same offset goes into the expected error of the standard-alphabet
  // case.
  standard[broker.find('-')] = '+';
  struct Case {
    const char* name;
    json header;
    std::string pinned;
    std::string error;
  };
  // The pin is compared exactly: a trailing space is not trimmed, and an empty pin counts as a
  // mismatch, not as "no pin set". In the last three cases the pin equals the malformed key, so
  // the pin check passes and the decoder's error or the length error comes through. The lambdas,
  // called on the spot, edit a copy of the header within the initializer.
  const Case cases[] = {
      {"no mode", [&] { auto h = aes_only_key_header(broker); h.erase("mode"); return h; }(), broker,
       "broker did not return the AES-only key-agreement response"},
      {"other mode", [&] { auto h = aes_only_key_header(broker); h["mode"] = "x25519"; return h; }(), broker,
       "broker did not return the AES-only key-agreement response"},
      {"mode not a string", [&] { auto h = aes_only_key_header(broker); h["mode"] = 1; return h; }(), broker,
       "broker did not return the AES-only key-agreement response"},
      {"header not an object", json::array(), broker, "broker did not return the AES-only key-agreement response"},
      {"no broker key", [&] { auto h = aes_only_key_header(broker); h.erase("brokerStaticPublicKey"); return h; }(),
       broker, "missing broker AES-only public key"},
      {"broker key not a string", [&] { auto h = aes_only_key_header(broker); h["brokerStaticPublicKey"] = 5; return h; }(),
       broker, "missing broker AES-only public key"},
      {"pin with trailing space", aes_only_key_header(broker), broker + " ",
       "broker AES-only public key does not match the pinned key"},
      {"empty pin", aes_only_key_header(broker), "", "broker AES-only public key does not match the pinned key"},
      {"padded key, pinned alike", aes_only_key_header(broker + "="), broker + "=",
       "invalid base64url: padding is not allowed"},
      {"standard alphabet, pinned alike", aes_only_key_header(standard), standard,
       "invalid base64url character at offset " + std::to_string(broker.find('-'))},
      {"31-byte key, pinned alike", aes_only_key_header(short_key), short_key, "invalid AES-only key-agreement data"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, because derive_session_key is called on an rvalue and a spent
    // agreement could fail for a reason other than the one under test.
    auto agreement = vector_agreement();
    EXPECT_EQ(error_of(std::move(agreement).derive_session_key(c.header, c.pinned)), c.error) << c.name;
  }
}

TEST(AesOnlyKeyAgreement, GeneratedAgreementMatchesTheBrokerSide) {
  auto agreement = AesOnlyClientKeyAgreement::generate();
  // A second agreement shows that both the key pair and the salt are fresh each time; two equal
  // random 32-byte values are too unlikely to matter.
  auto other = AesOnlyClientKeyAgreement::generate();
  EXPECT_NE(agreement.client_public_key(), other.client_public_key());
  EXPECT_NE(agreement.client_salt(), other.client_salt());
  auto client_public = base64url_decode(agreement.client_public_key());
  auto salt = base64url_decode(agreement.client_salt());
  ASSERT_TRUE(client_public && salt);
  // These have to be ASSERTs, because the fixed-extent span over client_public below is only valid
  // for exactly 32 bytes.
  ASSERT_EQ(client_public->size(), 32u);
  ASSERT_EQ(salt->size(), 32u);

  // The Broker's half, computed with the primitives directly.
  Key32 broker_private{};
  // Any 32 bytes can serve as an X25519 private key, since the function clamps the scalar itself;
  // a constant keeps the Broker's side repeatable.
  broker_private.fill(0x42);
  auto broker_public = crypto::x25519_public_key(broker_private);
  ASSERT_TRUE(broker_public);
  // The Broker's private key with the client's public key gives the same secret as the client's
  // private key with the Broker's public key, so both sides can reach one session key without
  // sending it.
  auto shared = crypto::x25519_shared_secret(broker_private, std::span<const std::uint8_t, 32>(*client_public));
  ASSERT_TRUE(shared);
  auto prk = crypto::hkdf_extract(*salt, shared->span());
  ASSERT_TRUE(prk);
  Key32 expected{};
  // The client's salt goes into the extract step and this label into the expand step. Both must
  // match what derive_session_key uses byte for byte, or the two keys differ.
  ASSERT_TRUE(crypto::hkdf_expand(prk->span(), test::as_bytes("ZORV/1 AES-only session key"), expected));

  const std::string broker_text = base64url_encode(*broker_public);
  auto key = std::move(agreement).derive_session_key(aes_only_key_header(broker_text), broker_text);
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(to_hex(key->span()), to_hex(expected));
}

}  // namespace
}  // namespace zorv
