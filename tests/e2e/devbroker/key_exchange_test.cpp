// The Broker's half of record protection meets the client's half from the core.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/protocol/key_material.hpp"
#include "core/protocol/record.hpp"
#include "fixture.hpp"
#include "tools/devbroker/key_exchange.hpp"

namespace zorv::devbroker {
namespace {

// The two halves run without a network: the client's public key and salt go to the Broker's
// function, and the header passed to the client stands for the Broker's answer. What each side
// derives is then compared and used on a real record.
TEST(KeyExchange, AesOnlyAgreementGivesBothSidesOneKeyAndWorkingProtection) {
  const StaticKey broker = generate_static_key();
  auto client = AesOnlyClientKeyAgreement::generate();
  auto broker_key = aes_only_session_key(broker, client.client_public_key(), client.client_salt());
  ASSERT_TRUE(broker_key);

  SessionMaterial issued = SessionMaterial::issue(broker_key->span(), new_association_token());
  // The header is complete only after write_key_fields has added its part. The client's derivation
  // and from_key_header below both read this same object.
  json header{{"mode", std::string(kAesOnlyMode)}, {"brokerStaticPublicKey", broker.public_text}};
  issued.write_key_fields(header);
  // The agreement is moved from here, so the client's public key and salt have to be taken from it
  // before this call.
  auto client_key = std::move(client).derive_session_key(header, broker.public_text);
  ASSERT_TRUE(client_key) << client_key.error().text();
  EXPECT_EQ(std::vector<std::uint8_t>(client_key->data(), client_key->data() + 32),
            std::vector<std::uint8_t>(broker_key->data(), broker_key->data() + 32));

  // A record the Broker protects opens with the client's receiving state, and back.
  auto material = SessionMaterial::from_key_header(header, client_key->span());
  ASSERT_TRUE(material);
  // Each side names its own role. The Broker's sending state has to pair with the client's
  // receiving state, although each comes from a separate SessionMaterial.
  auto broker_stream = issued.stream_protection(Role::broker);
  auto client_receive = material->stream_protection(Role::client);
  ASSERT_TRUE(broker_stream && client_receive);
  const std::string text = "hello";
  auto bytes = encode_record(kStreamMagic, RecordType::message, json::object(),
                             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                             &*broker_stream, kDefaultLimits);
  ASSERT_TRUE(bytes);
  const auto prefix = parse_prefix(std::span<const std::uint8_t, kPrefixSize>(bytes->data(), kPrefixSize));
  auto parsed = parse_header(std::span(bytes->data() + kPrefixSize, prefix.header_length));
  ASSERT_TRUE(parsed);
  // The record was encoded with an empty header object, so encode_record itself put in the
  // sequence number, which starts at 1.
  EXPECT_EQ(parsed->at("seq"), 1);
  // A protected record is laid out as prefix, header, payload, tag. The payload is cut out by
  // skipping the first two and leaving off the last kTagSize bytes.
  std::vector<std::uint8_t> payload(bytes->begin() + kPrefixSize + prefix.header_length, bytes->end() - kTagSize);
  // The first argument is the prefix and header exactly as sent, not the parsed JSON. The payload
  // is opened in place: it holds "hello" only after this call.
  auto opened = client_receive->open(std::span(bytes->data(), kPrefixSize + prefix.header_length), *parsed, payload,
                                        std::span<const std::uint8_t, kTagSize>(bytes->data() + bytes->size() - kTagSize,
                                                                                kTagSize));
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(std::string(payload.begin(), payload.end()), text);
}

TEST(KeyExchange, MalformedAgreementDataIsRefused) {
  const StaticKey broker = generate_static_key();
  auto client = AesOnlyClientKeyAgreement::generate();
  // One padding character too many, a salt one character short, and both fields empty.
  for (auto [key, salt] : std::vector<std::pair<std::string, std::string>>{
           {client.client_public_key() + "=", client.client_salt()},
           {client.client_public_key(), client.client_salt().substr(1)},
           {"", ""}}) {
    auto out = aes_only_session_key(broker, key, salt);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "invalid AES-only key-agreement data");
  }
}

TEST(KeyExchange, KeyFileIsCreatedPrivateAndReadBack) {
  test::TempDir dir;
  const std::string path = dir.path + "/aes.key";
  bool created = false;
  auto first = load_or_create_key_file(path, created);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(created);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The flag is still true from the first call, so this call has to set it to false itself.
  auto again = load_or_create_key_file(path, created);
  ASSERT_TRUE(again);
  EXPECT_FALSE(created);
  EXPECT_EQ(again->public_text, first->public_text);

  // The temporary stream is closed at the end of this statement, so the bad text is on disk before
  // the next load. An existing file that holds no key is an error.
  std::ofstream(path, std::ios::trunc) << "not a key\n";
  EXPECT_FALSE(load_or_create_key_file(path, created));
}

}  // namespace
}  // namespace zorv::devbroker
